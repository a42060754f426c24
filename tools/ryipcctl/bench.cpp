// bench.cpp — `ryipcctl bench`: round trips of ryipc against a plain
// overlapped pipe ping-pong, measured in the same run with the same process
// layout and sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// PlainEchoServer is the same service on a bare pipe: read a buffer, write
// it back, no framing.
void PlainEchoServer(const std::wstring& name, DWORD size, DWORD connections, HANDLE ready) {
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
    threads.emplace_back([instance, size] {
      const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      DWORD unused;
      if (::ConnectNamedPipe(instance, &overlapped) || ::GetLastError() == ERROR_PIPE_CONNECTED ||
          (::GetLastError() == ERROR_IO_PENDING &&
           ::GetOverlappedResult(instance, &overlapped, &unused, TRUE))) {
        std::vector<std::uint8_t> buffer(size);
        while (Transfer(instance, buffer.data(), size, false, event) &&
               Transfer(instance, buffer.data(), size, true, event)) {
        }
      }
      ::CloseHandle(event);
      ::CloseHandle(instance);
    });
  }
  for (auto& t : threads) t.join();
}

// ---- clients ---------------------------------------------------------

struct Run {
  std::vector<double> latencies;  // microseconds
  double seconds = 0;
  bool ok = true;
};

// RunClients runs `connections` client threads that share `calls` round
// trips; `oneCall(connection, payload, reply)` makes one.
template <typename Open, typename Close, typename OneCall>
Run RunClients(DWORD connections, DWORD calls, DWORD size, Progress& progress,
               std::size_t& done, Open open, Close close, OneCall oneCall) {
  Run run;
  std::vector<std::vector<double>> perThread(connections);
  std::vector<char> okFlags(connections, 1);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (DWORD c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      auto connection = open();
      if (!connection) {
        okFlags[c] = 0;
        return;
      }
      std::vector<std::uint8_t> payload(size), reply(std::max<DWORD>(size, 1));
      std::mt19937 random(c);
      for (auto& b : payload) b = static_cast<std::uint8_t>(random());
      const DWORD mine = calls / connections + (c < calls % connections ? 1 : 0);
      perThread[c].reserve(mine);
      for (DWORD i = 0; i < mine; ++i) {
        const auto t0 = Clock::now();
        if (!oneCall(connection, payload, reply)) {
          okFlags[c] = 0;
          break;
        }
        perThread[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (c == 0) progress.Step(done + i * connections);
      }
      close(connection);
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : perThread) run.latencies.insert(run.latencies.end(), v.begin(), v.end());
  run.ok = std::all_of(okFlags.begin(), okFlags.end(), [](char ok) { return ok != 0; });
  done += calls;
  return run;
}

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

Run MeasureRyipc(const BenchOptions& o, DWORD size, Progress& progress, std::size_t& done) {
  const std::wstring pipe = BenchPipeName("ryipc", size);
  ServerSide server(o.processes, "ryipc", pipe, o.key, size, o.connections);
  return RunClients(
      o.connections, o.calls, size, progress, done,
      [&]() -> ClientHandle {
        const ClientHandle client = RyIpcConnectEx(nullptr, pipe.c_str(), 10000);
        if (client != 0 && !o.key.empty()) RyIpcSetClientPrivacy(client, o.key.data());
        return client;
      },
      [](ClientHandle client) { RyIpcCloseClient(client); },
      [size](ClientHandle client, std::vector<std::uint8_t>& payload,
             std::vector<std::uint8_t>& reply) {
        DWORD replySize = 0;
        return RyIpcCall(client, 1, payload.data(), size, reply.data(), size, &replySize,
                         nullptr) &&
               replySize == size;
      });
}

// A plain client end: the handle and its event.
struct PlainClient {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  explicit operator bool() const { return pipe != INVALID_HANDLE_VALUE; }
};

Run MeasurePlain(const BenchOptions& o, DWORD size, Progress& progress, std::size_t& done) {
  const std::wstring pipe = BenchPipeName("plain", size);
  const DWORD bytes = std::max<DWORD>(size, 1);
  ServerSide server(o.processes, "plain", pipe, {}, bytes, o.connections);
  const std::wstring path = L"\\\\.\\pipe\\" + pipe;
  return RunClients(
      o.connections, o.calls, bytes, progress, done,
      [&] {
        PlainClient client;
        for (int attempt = 0; attempt < 100 && !client; ++attempt) {
          client.pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
          if (!client) ::WaitNamedPipeW(path.c_str(), 1000);
        }
        client.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return client;
      },
      [](PlainClient client) {
        ::CloseHandle(client.pipe);
        ::CloseHandle(client.event);
      },
      [bytes](PlainClient client, std::vector<std::uint8_t>& payload,
              std::vector<std::uint8_t>& reply) {
        return Transfer(client.pipe, payload.data(), bytes, true, client.event) &&
               Transfer(client.pipe, reply.data(), bytes, false, client.event);
      });
}

void PrintFigures(const char* name, const Figures& f) {
  std::printf("  %-6s %12.0f %10.1f %10.1f %10.1f %10.1f\n", name, f.callsPerSecond, f.p50, f.p90,
              f.p99, f.max);
}

void JsonFigures(const char* name, const Figures& f) {
  std::printf("\"%s\": {\"calls_per_second\": %.1f, \"p50_us\": %.1f, \"p90_us\": %.1f, "
              "\"p99_us\": %.1f, \"max_us\": %.1f}",
              name, f.callsPerSecond, f.p50, f.p90, f.p99, f.max);
}

}  // namespace

int BenchPeer(const BenchPeerOptions& o) {
  const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(o.readyEvent).c_str());
  if (ready == nullptr) return kExitFailed;
  if (o.kind == "ryipc") {
    RyipcEchoServer(Widen(o.pipe), o.key, o.connections, ready);
  } else {
    PlainEchoServer(Widen(o.pipe), o.size, o.connections, ready);
  }
  return kExitOk;
}

int Bench(const BenchOptions& o) {
  struct Row {
    DWORD size;
    Figures ryipc, plain;
  };
  std::vector<Row> rows;
  Progress progress(static_cast<std::size_t>(o.calls) * o.sizes.size() * 2);
  std::size_t done = 0;
  for (const DWORD size : o.sizes) {
    const Run ryipc = MeasureRyipc(o, size, progress, done);
    const Run plain = MeasurePlain(o, size, progress, done);
    if (!ryipc.ok || !plain.ok) {
      std::fprintf(stderr, "ryipcctl: bench: a %s round trip of %lu bytes failed\n",
                   ryipc.ok ? "plain" : "ryipc", size);
      return kExitFailed;
    }
    rows.push_back({size, Summarise(ryipc.latencies, ryipc.seconds),
                    Summarise(plain.latencies, plain.seconds)});
  }

  if (o.json) {
    std::printf("{\"calls\": %lu, \"connections\": %lu, \"processes\": %s, \"encrypted\": %s, "
                "\"results\": [",
                o.calls, o.connections, o.processes ? "true" : "false",
                o.key.empty() ? "false" : "true");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::printf("%s\n  {\"size\": %lu, ", i == 0 ? "" : ",", r.size);
      JsonFigures("ryipc", r.ryipc);
      std::printf(", ");
      JsonFigures("plain", r.plain);
      std::printf(", \"ratio\": %.3f}", r.ryipc.callsPerSecond / r.plain.callsPerSecond);
    }
    std::printf("\n]}\n");
    return kExitOk;
  }
  std::printf("%lu round trips per size over %lu connection(s), server in %s%s\n", o.calls,
              o.connections, o.processes ? "a second process" : "this process (threads)",
              o.key.empty() ? "" : ", ryipc encrypted");
  std::printf("  %-6s %12s %10s %10s %10s %10s   (latency in microseconds)\n", "", "calls/s",
              "p50", "p90", "p99", "max");
  for (const Row& r : rows) {
    std::printf("%lu bytes%s\n", r.size, r.size == 0 ? " (plain moves 1 byte)" : "");
    PrintFigures("ryipc", r.ryipc);
    PrintFigures("plain", r.plain);
    std::printf("  ryipc / plain: %.2f\n", r.ryipc.callsPerSecond / r.plain.callsPerSecond);
  }
  return kExitOk;
}

}  // namespace ryipcctl
