// Runs commands side by side: every round starts each command once, in a fresh random order,
// and waits for it, so that no command is favoured by coming first or by the machine's state
// drifting over the run. Prints each command's median wall-clock time, from just before it is
// started to its end; its output is discarded. A command that fails ends the run.
//
// usage: Interleave ROUNDS WARMUP COMMAND [:: COMMAND]...
//   COMMAND is NAME [--hide=PATH]... PROGRAM [ARG]...; PROGRAM is an absolute path. --hide
//   puts an empty directory over PATH, in a mount namespace of the command's own, before the
//   clock starts (as root): a host's trust store can be laid out differently per command.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<std::string> hidden;
  std::vector<char*> argv;  // ends with nullptr
  std::vector<double> seconds;
};

double now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

[[noreturn]] void childFails(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  _exit(127);
}

// The command's time, or a negative number when it could not run or failed.
double runOnce(Command& command) {
  int clock[2];
  if (pipe2(clock, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(clock[0]);
    if (!command.hidden.empty()) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        childFails("unshare");
      }
      for (const std::string& path : command.hidden) {
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0) {
          childFails(path.c_str());
        }
      }
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (std::getenv("INTERLEAVE_SHOW_ERRORS") == nullptr) {
      dup2(null, 2);
    }
    const double start = now();
    if (write(clock[1], &start, sizeof start) != sizeof start) {
      _exit(127);
    }
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  close(clock[1]);
  double start = -1;
  const bool started = child > 0 && read(clock[0], &start, sizeof start) == sizeof start;
  close(clock[0]);
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) {
    return -1;
  }
  const double end = now();
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? end - start : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: Interleave ROUNDS WARMUP COMMAND [:: COMMAND]...\n", stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands(1);
  for (int k = 3; k < argc; ++k) {
    const std::string word = argv[k];
    Command& current = commands.back();
    if (word == "::") {
      commands.emplace_back();
    } else if (current.name.empty()) {
      current.name = word;
    } else if (current.argv.empty() && word.starts_with("--hide=")) {
      current.hidden.push_back(word.substr(7));
    } else {
      current.argv.push_back(argv[k]);
    }
  }
  for (Command& command : commands) {
    if (command.argv.empty()) {
      std::fputs("Interleave: a command without a program\n", stderr);
      return 2;
    }
    command.argv.push_back(nullptr);
  }
  std::vector<std::size_t> order(commands.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < warmup + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t index : order) {
      const double seconds = runOnce(commands[index]);
      if (seconds < 0) {
        std::fprintf(stderr, "Interleave: %s failed\n", commands[index].name.c_str());
        return 1;
      }
      if (round >= warmup) {
        commands[index].seconds.push_back(seconds);
      }
    }
  }
  for (const Command& command : commands) {
    std::printf("%s %.9f\n", command.name.c_str(), median(command.seconds));
  }
  return 0;
}
