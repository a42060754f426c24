// bench.cpp — `ryipcctl bench`: round trips of ryipc against a plain
// overlapped pipe ping-pong, measured in the same run with the same process
// layout and sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "ryipc.h"

namespace ryipcctl {
namespace {

using Clock = std::chrono::steady_clock;

// Figures of one implementation at one size.
struct Figures {
  double callsPerSecond = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // microseconds
};

Figures Summarise(std::vector<double> latencies, double seconds) {
  Figures f;
  if (latencies.empty()) return f;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    const std::size_t i = static_cast<std::size_t>(q * (latencies.size() - 1) + 0.5);
    return latencies[i];
  };
  f.callsPerSecond = latencies.size() / seconds;
  f.p50 = at(0.50);
  f.p90 = at(0.90);
  f.p99 = at(0.99);
  f.max = latencies.back();
  return f;
}

// Progress draws a bar on standard error once a run lasts over a second,
// and only when standard error is a console.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), console_(IsConsole(STD_ERROR_HANDLE)), start_(Clock::now()) {}
  ~Progress() {
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
  }
  void Step(std::size_t done) {
    if (!console_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
    const int width = 40;
    const int filled = static_cast<int>(width * done / total_);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", static_cast<int>(100 * done / total_));
    drawn_ = true;
  }

 private:
  std::size_t total_;
  bool console_;
  bool drawn_ = false;
  Clock::time_point start_;
};

// ---- servers ---------------------------------------------------------

DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (reply != request && requestSize != 0) std::memcpy(reply, request, requestSize);
  *replySize = requestSize;
  return 0;
}

// RyipcEchoServer accepts `connections` clients and echoes their requests
// until each goes. `ready` is set once the pipe exists.
void RyipcEchoServer(const std::wstring& pipe, const Bytes& key, DWORD connections, HANDLE ready) {
  const ServerHandle server = RyIpcCreateServerEx(pipe.c_str(), nullptr, 0);
  ::SetEvent(ready);
  if (server == nullptr) return;
  std::vector<std::thread> threads;
  for (DWORD i = 0; i < connections; ++i) {
    const ClientHandle client = RyIpcWaitForConnect(server, nullptr);
    if (client == 0) break;
    threads.emplace_back([client, &key] {
      if (!key.empty()) RyIpcSetClientPrivacy(client, key.data());
      while (RyIpcInvoke(client, nullptr, Echo, nullptr)) {
      }
      RyIpcCloseClient(client);
    });
  }
  for (auto& t : threads) t.join();
  RyIpcCloseServer(server);
}

// Overlapped transfer of exactly `size` bytes, the way a careful plain pipe
// program moves a buffer.
bool Transfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (size != 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(pipe, at, size, &done, &overlapped)
                          : ::ReadFile(pipe, at, size, &done, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return false;
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE) || done == 0) return false;
    at += done;
    size -= done;
  }
  return true;
}

// ServeBarePipe makes `connections` instances of a bare pipe, sets
// `ready`, and runs `serve(instance)` on a thread per instance once its
// client has connected.
template <typename Serve>
void ServeBarePipe(const std::wstring& name, DWORD connections, HANDLE ready, Serve serve) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  std::vector<HANDLE> instances;
  for (DWORD i = 0; i < connections; ++i) {
    instances.push_back(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr));
  }
  ::SetEvent(ready);
  std::vector<std::thread> threads;
  for (HANDLE instance : instances) {
    threads.emplace_back([instance, &serve] {
      const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      DWORD unused;
      if (::ConnectNamedPipe(instance, &overlapped) || ::GetLastError() == ERROR_PIPE_CONNECTED ||
          (::GetLastError() == ERROR_IO_PENDING &&
           ::GetOverlappedResult(instance, &overlapped, &unused, TRUE))) {
        serve(instance, event);
      }
      ::CloseHandle(event);
      ::CloseHandle(instance);
    });
  }
  for (auto& t : threads) t.join();
}

// PlainEchoServer is the same service on a bare pipe: read a buffer, write
// it back, no framing.
void PlainEchoServer(const std::wstring& name, DWORD size, DWORD connections, HANDLE ready) {
  ServeBarePipe(name, connections, ready, [size](HANDLE instance, HANDLE event) {
    std::vector<std::uint8_t> buffer(size);
    while (Transfer(instance, buffer.data(), size, false, event) &&
           Transfer(instance, buffer.data(), size, true, event)) {
    }
  });
}

// SameCallsTransfer moves one buffer with exactly the system calls of the
// library's transfers: one WriteFile or ReadFile, the wait on the event,
// GetOverlappedResult, ResetEvent.
bool SameCallsTransfer(HANDLE pipe, void* buffer, DWORD size, bool write, HANDLE event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD done = 0;
  BOOL ok = write ? ::WriteFile(pipe, buffer, size, &done, &overlapped)
                  : ::ReadFile(pipe, buffer, size, &done, &overlapped);
  if (!ok) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForMultipleObjects(1, &event, FALSE, INFINITE) != WAIT_OBJECT_0) ::CancelIo(pipe);
    if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE)) return false;
  }
  if (!write && done != size) return false;
  ::ResetEvent(event);
  return true;
}

// SameCallsExchange is one request and reply as the library moves them
// (a 20-byte header, then the payload when there is one, each way, with an
// event made for the exchange), without framing, checksum or registry: the
// floor under any implementation of the protocol.
bool SameCallsExchange(HANDLE pipe, std::uint8_t* header, std::uint8_t* payload, DWORD size,
                       bool server) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return false;
  bool ok;
  if (server) {
    ok = SameCallsTransfer(pipe, header, 20, false, event) &&
         (size == 0 || SameCallsTransfer(pipe, payload, size, false, event)) &&
         SameCallsTransfer(pipe, header, 20, true, event) &&
         (size == 0 || SameCallsTransfer(pipe, payload, size, true, event));
  } else {
    ok = SameCallsTransfer(pipe, header, 20, true, event) &&
         (size == 0 || SameCallsTransfer(pipe, payload, size, true, event)) &&
         SameCallsTransfer(pipe, header, 20, false, event) &&
         (size == 0 || SameCallsTransfer(pipe, payload, size, false, event));
  }
  ::CloseHandle(event);
  return ok;
}

// SameCallsServer serves SameCallsExchange on each connection.
void SameCallsServer(const std::wstring& name, DWORD size, DWORD connections, HANDLE ready) {
  ServeBarePipe(name, connections, ready, [size](HANDLE instance, HANDLE) {
    std::uint8_t header[20] = {};
    std::vector<std::uint8_t> payload(std::max<DWORD>(size, 1));
    while (SameCallsExchange(instance, header, payload.data(), size, true)) {
    }
  });
}

// ---- clients ---------------------------------------------------------

// ServerSide starts the echo servers of one measurement in threads or, with
// --processes, in a second process, and waits until they listen.
class ServerSide {
 public:
  ServerSide(bool process, const std::string& kind, const std::wstring& pipe, const Bytes& key,
             DWORD size, DWORD connections) {
    const std::wstring readyName = L"Local\\" + pipe + L".ready";
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    if (process) {
      wchar_t self[MAX_PATH];
      ::GetModuleFileNameW(nullptr, self, MAX_PATH);
      std::wstring command = L"\"" + std::wstring(self) + L"\" bench-peer --pipe " + pipe +
                             L" --kind " + Widen(kind) + L" --size " + std::to_wstring(size) +
                             L" --connections " + std::to_wstring(connections) +
                             L" --ready-event " + readyName;
      if (!key.empty()) {
        std::wstring hex;
        for (auto b : key) {
          wchar_t digits[3];
          std::swprintf(digits, 3, L"%02x", b);
          hex += digits;
        }
        command += L" --key " + hex;
      }
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      if (::CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
      }
    } else if (kind == "ryipc") {
      thread_ = std::thread(RyipcEchoServer, pipe, key, connections, ready_);
    } else if (kind == "same-calls") {
      thread_ = std::thread(SameCallsServer, pipe, size, connections, ready_);
    } else {
      thread_ = std::thread(PlainEchoServer, pipe, std::max<DWORD>(size, 1), connections, ready_);
    }
    const HANDLE waits[2] = {ready_, process_};
    ::WaitForMultipleObjects(process_ != nullptr ? 2 : 1, waits, FALSE, 30000);
  }
  // Join waits until the servers end, which they do once every client has
  // gone.
  ~ServerSide() {
    if (thread_.joinable()) thread_.join();
    if (process_ != nullptr) {
      ::WaitForSingleObject(process_, 30000);
      ::CloseHandle(process_);
    }
    ::CloseHandle(ready_);
  }

 private:
  HANDLE ready_ = nullptr;
  HANDLE process_ = nullptr;
  std::thread thread_;
};

std::wstring BenchPipeName(const char* kind, DWORD size) {
  static unsigned counter = 0;
  return L"ryipcctl-bench." + std::to_wstring(::GetCurrentProcessId()) + L"." + Widen(kind) +
         L"." + std::to_wstring(size) + L"." + std::to_wstring(counter++);
}

// Subject is one implementation under measurement at one size: its servers
// and one client end per connection.
class Subject {
 public:
  virtual ~Subject() = default;
  // Open connects client `index`; false when it cannot.
  virtual bool Open(DWORD index) = 0;
  // RoundTrip sends `payload` on client `index` and waits for the answer.
  virtual bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                         std::vector<std::uint8_t>& reply) = 0;

  std::vector<double> latencies;  // microseconds
  double seconds = 0;             // wall time of all its batches
};

class RyipcSubject : public Subject {
 public:
  RyipcSubject(const BenchOptions& o, const Bytes& key, DWORD size)
      : key_(key), size_(size), pipe_(BenchPipeName("ryipc", size)),
        server_(o.processes, "ryipc", pipe_, key, size, o.connections),
        clients_(o.connections, 0) {}
  ~RyipcSubject() override {
    for (const ClientHandle client : clients_) {
      if (client != 0) RyIpcCloseClient(client);
    }
  }
  bool Open(DWORD index) override {
    clients_[index] = RyIpcConnectEx(nullptr, pipe_.c_str(), 10000);
    return clients_[index] != 0 && (key_.empty() || RyIpcSetClientPrivacy(clients_[index], key_.data()));
  }
  bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>& reply) override {
    DWORD replySize = 0;
    return RyIpcCall(clients_[index], 1, payload.data(), size_, reply.data(), size_, &replySize,
                     nullptr) &&
           replySize == size_;
  }

 private:
  Bytes key_;
  DWORD size_;
  std::wstring pipe_;
  ServerSide server_;
  std::vector<ClientHandle> clients_;
};

// BarePipeSubject is a client of the plain or the same-calls pipe.
class BarePipeSubject : public Subject {
 public:
  BarePipeSubject(const BenchOptions& o, const char* kind, DWORD size, DWORD serverSize)
      : sameCalls_(std::string(kind) == "same-calls"), size_(size),
        pipe_(BenchPipeName(kind, size)),
        server_(o.processes, kind, pipe_, {}, serverSize, o.connections),
        clients_(o.connections) {}
  ~BarePipeSubject() override {
    for (const Client& client : clients_) {
      if (client.pipe != INVALID_HANDLE_VALUE) ::CloseHandle(client.pipe);
      if (client.event != nullptr) ::CloseHandle(client.event);
    }
  }
  bool Open(DWORD index) override {
    const std::wstring path = L"\\\\.\\pipe\\" + pipe_;
    Client& client = clients_[index];
    for (int attempt = 0; attempt < 100 && client.pipe == INVALID_HANDLE_VALUE; ++attempt) {
      client.pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (client.pipe == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(path.c_str(), 1000);
    }
    client.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return client.pipe != INVALID_HANDLE_VALUE && client.event != nullptr;
  }
  bool RoundTrip(DWORD index, std::vector<std::uint8_t>& payload,
                 std::vector<std::uint8_t>& reply) override {
    const Client& client = clients_[index];
    if (sameCalls_) {
      std::uint8_t header[20] = {};
      return SameCallsExchange(client.pipe, header, payload.data(), size_, false);
    }
    // The plain ping-pong always moves at least one byte.
    const DWORD bytes = std::max<DWORD>(size_, 1);
    return Transfer(client.pipe, payload.data(), bytes, true, client.event) &&
           Transfer(client.pipe, reply.data(), bytes, false, client.event);
  }

 private:
  struct Client {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
  };
  bool sameCalls_;
  DWORD size_;
  std::wstring pipe_;
  ServerSide server_;
  std::vector<Client> clients_;
};

// RunBatch makes `calls` round trips on `subject`, shared by one thread per
// connection, and adds their latencies and wall time to it.
bool RunBatch(Subject& subject, DWORD connections, DWORD calls, DWORD size) {
  std::vector<std::vector<double>> perThread(connections);
  std::vector<char> okFlags(connections, 1);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (DWORD c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::vector<std::uint8_t> payload(std::max<DWORD>(size, 1)), reply(payload.size());
      std::mt19937 random(c);
      for (auto& b : payload) b = static_cast<std::uint8_t>(random());
      const DWORD mine = calls / connections + (c < calls % connections ? 1 : 0);
      for (DWORD i = 0; i < mine; ++i) {
        const auto t0 = Clock::now();
        if (!subject.RoundTrip(c, payload, reply)) {
          okFlags[c] = 0;
          return;
        }
        perThread[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  subject.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : perThread) subject.latencies.insert(subject.latencies.end(), v.begin(), v.end());
  return std::all_of(okFlags.begin(), okFlags.end(), [](char ok) { return ok != 0; });
}

void PrintFigures(const char* name, const Figures& f) {
  std::printf("  %-16s %10.0f %10.1f %10.1f %10.1f %10.1f\n", name, f.callsPerSecond, f.p50,
              f.p90, f.p99, f.max);
}

void JsonFigures(const char* name, const Figures& f) {
  std::printf(", \"%s\": {\"calls_per_second\": %.1f, \"p50_us\": %.1f, \"p90_us\": %.1f, "
              "\"p99_us\": %.1f, \"max_us\": %.1f}",
              name, f.callsPerSecond, f.p50, f.p90, f.p99, f.max);
}

// Machine describes where the figures were taken: the CPU's brand string
// and the number of logical processors.
std::string Machine() {
  int regs[4] = {};
  char brand[49] = {};
  __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "a"(0x80000000u), "c"(0));
  if (static_cast<unsigned>(regs[0]) >= 0x80000004u) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __asm__ volatile("cpuid"
                       : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                       : "a"(0x80000002u + leaf), "c"(0));
      std::memcpy(brand + 16 * leaf, regs, 16);
    }
  }
  std::string text(brand);
  text.erase(0, text.find_first_not_of(' '));
  SYSTEM_INFO info;
  ::GetNativeSystemInfo(&info);
  return (text.empty() ? std::string("unknown CPU") : text) + ", " +
         std::to_string(info.dwNumberOfProcessors) + " logical processors";
}

std::string Today() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

}  // namespace

int BenchPeer(const BenchPeerOptions& o) {
  const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(o.readyEvent).c_str());
  if (ready == nullptr) return kExitFailed;
  if (o.kind == "ryipc") {
    RyipcEchoServer(Widen(o.pipe), o.key, o.connections, ready);
  } else if (o.kind == "same-calls") {
    SameCallsServer(Widen(o.pipe), o.size, o.connections, ready);
  } else {
    PlainEchoServer(Widen(o.pipe), o.size, o.connections, ready);
  }
  return kExitOk;
}

int Bench(const BenchOptions& o) {
  // Each size is measured for every implementation before the next size, so
  // slow drifts of the machine touch all of them alike.
  struct Row {
    DWORD size;
    Figures ryipc, encrypted, plain, sameCalls;
  };
  const bool encrypted = !o.key.empty();
  std::vector<Row> rows;
  // The implementations take turns in rounds of a few hundred calls, so
  // that the machine's drifts (Wine's scheduling above all) touch them
  // alike.
  const DWORD rounds = std::max<DWORD>(1, std::min<DWORD>(20, o.calls / 200));
  Progress progress(static_cast<std::size_t>(o.sizes.size()) * rounds);
  std::size_t done = 0;
  for (const DWORD size : o.sizes) {
    RyipcSubject clear(o, {}, size);
    std::unique_ptr<RyipcSubject> keyed;
    if (encrypted) keyed = std::make_unique<RyipcSubject>(o, o.key, size);
    BarePipeSubject plain(o, "plain", size, std::max<DWORD>(size, 1));
    BarePipeSubject sameCalls(o, "same-calls", size, size);
    std::vector<std::pair<const char*, Subject*>> subjects = {
        {"ryipc", &clear}, {"plain", &plain}, {"same-calls", &sameCalls}};
    if (keyed) subjects.insert(subjects.begin() + 1, {"ryipc encrypted", keyed.get()});
    for (auto& [name, subject] : subjects) {
      for (DWORD c = 0; c < o.connections; ++c) {
        if (!subject->Open(c)) {
          std::fprintf(stderr, "ryipcctl: bench: cannot connect to the %s server\n", name);
          return kExitFailed;
        }
      }
    }
    for (DWORD round = 0; round < rounds; ++round) {
      const DWORD calls = o.calls / rounds + (round < o.calls % rounds ? 1 : 0);
      for (auto& [name, subject] : subjects) {
        if (!RunBatch(*subject, o.connections, calls, size)) {
          std::fprintf(stderr, "ryipcctl: bench: a %s round trip of %lu bytes failed\n", name,
                       size);
          return kExitFailed;
        }
      }
      progress.Step(++done);
    }
    Row row{size, Summarise(clear.latencies, clear.seconds), {},
            Summarise(plain.latencies, plain.seconds),
            Summarise(sameCalls.latencies, sameCalls.seconds)};
    if (keyed) row.encrypted = Summarise(keyed->latencies, keyed->seconds);
    rows.push_back(row);
  }

  if (o.json) {
    std::printf("{\"date\": \"%s\", \"machine\": \"%s\", \"calls\": %lu, \"connections\": %lu, "
                "\"processes\": %s, \"encrypted\": %s, \"results\": [",
                Today().c_str(), Machine().c_str(), o.calls, o.connections,
                o.processes ? "true" : "false", encrypted ? "true" : "false");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::printf("%s\n  {\"size\": %lu", i == 0 ? "" : ",", r.size);
      JsonFigures("ryipc", r.ryipc);
      if (encrypted) JsonFigures("ryipc_encrypted", r.encrypted);
      JsonFigures("plain", r.plain);
      JsonFigures("same_calls", r.sameCalls);
      std::printf(", \"ratio\": %.3f, \"ratio_same_calls\": %.3f",
                  r.ryipc.callsPerSecond / r.plain.callsPerSecond,
                  r.ryipc.callsPerSecond / r.sameCalls.callsPerSecond);
      if (encrypted) {
        std::printf(", \"ratio_encrypted\": %.3f, \"ratio_encrypted_same_calls\": %.3f",
                    r.encrypted.callsPerSecond / r.plain.callsPerSecond,
                    r.encrypted.callsPerSecond / r.sameCalls.callsPerSecond);
      }
      std::printf("}");
    }
    std::printf("\n]}\n");
    return kExitOk;
  }
  std::printf("%lu round trips per size and implementation over %lu connection(s), servers in %s\n",
              o.calls, o.connections, o.processes ? "a second process" : "this process (threads)");
  std::printf("%s, %s\n", Machine().c_str(), Today().c_str());
  std::printf("  %-16s %10s %10s %10s %10s %10s   (latency in microseconds)\n", "", "calls/s",
              "p50", "p90", "p99", "max");
  for (const Row& r : rows) {
    std::printf("%lu bytes%s\n", r.size, r.size == 0 ? " (plain moves 1 byte)" : "");
    PrintFigures("ryipc", r.ryipc);
    if (encrypted) PrintFigures("ryipc encrypted", r.encrypted);
    PrintFigures("plain pipe", r.plain);
    PrintFigures("same-calls pipe", r.sameCalls);
    std::printf("  ryipc / plain %.2f, ryipc / same-calls %.2f", r.ryipc.callsPerSecond / r.plain.callsPerSecond,
                r.ryipc.callsPerSecond / r.sameCalls.callsPerSecond);
    if (encrypted) {
      std::printf("; encrypted / plain %.2f, encrypted / same-calls %.2f",
                  r.encrypted.callsPerSecond / r.plain.callsPerSecond,
                  r.encrypted.callsPerSecond / r.sameCalls.callsPerSecond);
    }
    std::printf("\n");
  }
  return kExitOk;
}

}  // namespace ryipcctl
