// cpp_overhead.cpp — what ryipc.hpp costs on a round trip: RyIpcCall
// straight through the C API against ryipc::client::call into the
// caller's buffer, on one and the same connection to one echo server (this
// program again, in a child process), at 0 B, 4 KiB and 64 KiB. Beside
// them: ryipc::client::call with a deadline, whose timer the client keeps
// from call to call, against the C API with a cancel event (which the
// library waits on as it waits on the timer); and the C API again, as a
// control.
//
// Usage: ryipc_cpp_overhead [--json] [--calls N]
//   --json     the figures as one JSON object on standard output
//   --calls N  round trips per way and size (default 3000)
//
// The ways take turns call by call, in an order that turns with every
// round, so that whatever else the machine does falls on all of them
// alike; each call is timed on its own with QueryPerformanceCounter. A
// way's figure is its median round trip, given as calls/s (1 / median); a
// ratio is the C API's median over that way's (1.00 costs nothing, 0.98
// costs 2%). A median is unmoved by the calls that another process's load
// slows down, which a mean of a batch is not. Every reply's size is
// checked.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "ryipc.hpp"

namespace {

constexpr DWORD kSizes[] = {0, 4096, RYIPC_MAX_PAYLOAD};
constexpr DWORD kEchoCode = 1;

LONGLONG Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Seconds(LONGLONG ticks) {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memmove(reply, request, requestSize);
  *replySize = requestSize;
  return ERROR_SUCCESS;
}

// Serve is the child: an echo server on `pipe` for one connection, which
// sets `ready` once it listens.
int Serve(const wchar_t* pipe, const wchar_t* ready) {
  const ServerHandle server = RyIpcCreateServerEx(pipe, nullptr, 0);
  if (server == nullptr) return 1;
  const ryipc::unique_handle readyEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready));
  ::SetEvent(readyEvent.get());
  const ClientHandle connection = RyIpcWaitForConnect(server, nullptr);
  RyIpcCloseServer(server);
  if (connection == 0) return 1;
  while (RyIpcInvoke(connection, nullptr, Echo, nullptr)) {
  }
  RyIpcCloseClient(connection);
  return 0;
}

// ServerProcess starts this program as the echo server and waits until it
// listens.
class ServerProcess {
 public:
  explicit ServerProcess(const std::wstring& pipe) {
    const std::wstring ready = L"Local\\" + pipe + L".ready";
    const ryipc::unique_handle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --serve " + pipe + L" " + ready;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
      return;
    }
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    const HANDLE waits[] = {readyEvent.get(), process_.get()};
    listening_ = ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
  }
  ~ServerProcess() {
    if (process_ && ::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.get(), 1);
    }
  }
  bool Listening() const { return listening_; }

 private:
  ryipc::unique_handle process_;
  bool listening_ = false;
};

// The ways of making one round trip; each returns the reply's size, or ~0
// for a failed call.
// kCApiWithCancel gives the library a cancel event that is never set: what
// any cancel handle costs the library itself, the deadline's timer
// included. kCApiAgain is the C API once more: the ratio of two equal ways
// is what the measurement itself scatters.
enum Way { kCApi, kClient, kClientWithDeadline, kCApiWithCancel, kCApiAgain, kWays };
const char* const kWayNames[kWays] = {"c_api", "ryipc_hpp", "ryipc_hpp_deadline",
                                      "c_api_cancel_event", "c_api_again"};

struct Figures {
  DWORD size;
  double callsPerSecond[kWays];  // 1 / the median round trip
  double ratio[kWays];           // the C API's median round trip over the way's
  double deadlineOverCancel;     // the same, of the C API with a cancel event
};

// RoundTrip makes one call `way` and returns how long it took, in
// seconds; a negative time when the call failed or the reply had the wrong
// size.
double RoundTrip(Way way, ryipc::client& client, ClientHandle handle, HANDLE cancel,
                 const ryipc::call_options& deadline, const std::vector<std::byte>& request,
                 std::vector<std::byte>& reply) {
  std::error_code ec;
  std::size_t size = 0;
  const LONGLONG start = Now();
  switch (way) {
    case kCApi:
    case kCApiWithCancel:
    case kCApiAgain: {
      DWORD replySize = 0;
      size = RyIpcCall(handle, kEchoCode, request.data(), static_cast<DWORD>(request.size()),
                       reply.data(), static_cast<DWORD>(reply.size()), &replySize,
                       way == kCApiWithCancel ? cancel : nullptr)
                 ? replySize
                 : ~std::size_t{0};
      break;
    }
    case kClient: size = client.call(kEchoCode, request, reply, ec); break;
    case kClientWithDeadline: size = client.call(kEchoCode, request, reply, deadline, ec); break;
    default: break;
  }
  const double seconds = Seconds(Now() - start);
  return size == request.size() ? seconds : -1;
}

bool Measure(ryipc::client& client, DWORD size, int calls, Figures& figures) {
  std::vector<std::byte> request(size);
  for (DWORD i = 0; i < size; ++i) request[i] = static_cast<std::byte>(i * 7);
  std::vector<std::byte> reply(size);
  const ClientHandle handle = client.native_handle();
  ryipc::call_options deadline;
  deadline.timeout = std::chrono::seconds(30);
  const ryipc::unique_event never = ryipc::unique_event::create();
  std::vector<double> times[kWays];
  for (int round = -20; round < calls; ++round) {  // 20 rounds to warm up
    for (int step = 0; step < kWays; ++step) {
      const Way way = static_cast<Way>((round + 20 + step) % kWays);
      const double seconds = RoundTrip(way, client, handle, never.get(), deadline, request, reply);
      if (seconds < 0) {
        std::fprintf(stderr, "a %s call at %lu bytes failed or gave a wrong reply\n",
                     kWayNames[way], size);
        return false;
      }
      if (round >= 0) times[way].push_back(seconds);
    }
  }
  figures.size = size;
  const double baseline = Median(times[kCApi]);
  for (int way = 0; way < kWays; ++way) {
    const double median = Median(times[way]);
    figures.callsPerSecond[way] = 1 / median;
    figures.ratio[way] = baseline / median;
  }
  figures.deadlineOverCancel = Median(times[kCApiWithCancel]) / Median(times[kClientWithDeadline]);
  return true;
}

void PrintText(const std::vector<Figures>& all, int calls) {
  std::printf("round trips on one connection, %d per way, taking turns (calls/s of the median)\n",
              calls);
  std::printf("%9s %10s %10s %7s %11s %7s %7s %11s %7s\n", "size", "C API", "ryipc.hpp", "ratio",
              "+deadline", "ratio", "vs C+ev", "C API+event", "ratio");
  for (const Figures& f : all) {
    std::printf("%7lu B %10.0f %10.0f %7.3f %11.0f %7.3f %7.3f %11.0f %7.3f\n", f.size,
                f.callsPerSecond[kCApi], f.callsPerSecond[kClient], f.ratio[kClient],
                f.callsPerSecond[kClientWithDeadline], f.ratio[kClientWithDeadline],
                f.deadlineOverCancel, f.callsPerSecond[kCApiWithCancel], f.ratio[kCApiWithCancel]);
  }
  std::printf("control: the C API against itself, ratio");
  for (const Figures& f : all) std::printf(" %.3f", f.ratio[kCApiAgain]);
  std::printf("\n");
}

void PrintJson(const std::vector<Figures>& all, int calls) {
  std::printf("{\n  \"calls_per_way\": %d,\n  \"sizes\": [\n", calls);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Figures& f = all[i];
    std::printf("    {\"size\": %lu", f.size);
    for (int way = 0; way < kWays; ++way) {
      std::printf(", \"%s_calls_per_second\": %.1f", kWayNames[way], f.callsPerSecond[way]);
      if (way != kCApi) std::printf(", \"%s_ratio\": %.4f", kWayNames[way], f.ratio[way]);
    }
    std::printf(", \"deadline_over_cancel_event_ratio\": %.4f", f.deadlineOverCancel);
    std::printf("}%s\n", i + 1 < all.size() ? "," : "");
  }
  std::printf("  ]\n}\n");
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--json] [--calls N]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The names this program gives its child are ASCII.
  if (argc == 4 && std::string(argv[1]) == "--serve") {
    const std::string pipe = argv[2], ready = argv[3];
    return Serve(std::wstring(pipe.begin(), pipe.end()).c_str(),
                 std::wstring(ready.begin(), ready.end()).c_str());
  }

  bool json = false;
  int calls = 3000;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
      if (calls <= 0) return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }

  const std::wstring pipe = L"ryipc-cpp-overhead." + std::to_wstring(::GetCurrentProcessId());
  ServerProcess server(pipe);
  if (!server.Listening()) {
    std::fprintf(stderr, "the echo server did not start\n");
    return 1;
  }
  std::error_code ec;
  ryipc::client client = ryipc::client::connect(pipe, ec);
  if (ec) {
    std::fprintf(stderr, "cannot connect: %s\n", ec.message().c_str());
    return 1;
  }
  std::vector<Figures> all;
  for (const DWORD size : kSizes) {
    Figures figures{};
    if (!Measure(client, size, calls, figures)) return 1;
    all.push_back(figures);
  }
  client.close();
  if (json) {
    PrintJson(all, calls);
  } else {
    PrintText(all, calls);
  }
  return 0;
}
