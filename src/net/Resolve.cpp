/*
 * Looks a host up on a detached thread and waits for the answer until a deadline. The thread
 * collects addresses in a list of its own without holding the mutex, then moves them into the
 * shared Lookup, sets finished and wakes the waiting Resolve. After a timeout the thread still
 * runs to its end and writes to a Lookup nobody reads.
 */
#include "net/Resolve.hpp"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace net {
namespace {

// Shared by the caller and the lookup thread; whichever leaves last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  // Tells a lookup that ended without addresses from one still running.
  bool finished = false;
  std::vector<Address> addresses;
};

void lookUp(const std::shared_ptr<Lookup>& lookup, const std::string& host,
            const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::vector<Address> addresses;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_addrlen <= sizeof(sockaddr_storage)) {
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
      }
    }
    freeaddrinfo(found);
  }
  const std::lock_guard lock(lookup->mutex);
  lookup->addresses = std::move(addresses);
  lookup->finished = true;
  lookup->done.notify_all();
}

}  // namespace

std::variant<std::vector<Address>, ResolveFailed, ResolveTimedOut> Resolve(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  try {
    // std::thread copies its arguments, so host and port outlive a caller that has given up.
    std::thread(lookUp, lookup, host, port).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the lookup runs here, unbounded.
    lookUp(lookup, host, port);
  }
  std::unique_lock lock(lookup->mutex);
  // The predicate is tested first, so a finished lookup counts even when the deadline has passed,
  // as after the fallback above.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    return ResolveTimedOut{};
  }
  if (lookup->addresses.empty()) {
    return ResolveFailed{};
  }
  return std::move(lookup->addresses);
}

}  // namespace net
