#include "cmd/Cmd.hpp"

int main() { cmd::Execute(); }
