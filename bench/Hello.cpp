// A dynamically linked C++ hello world: what a program of this language costs to start when the
// loader has to find and bind its libraries, for bench/run.sh to set beside the static program.
#include <iostream>

int main() { std::cout << "Hello from C++!\n"; }
