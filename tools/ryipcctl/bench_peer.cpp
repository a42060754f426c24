// bench_peer.cpp — `ryipcctl bench-peer` (hidden): the echo servers of
// `bench --processes`, in the second process.
#include <memory>

#include "bench_servers.h"
#include "commands.h"
#include "unique_handle.h"

namespace ryipcctl {

// Registers a hidden subcommand whose callback runs one set of echo servers in its own process.
// Option parsing fills a shared State, then the callback resolves the key, completes the plan,
// opens the ready event by the name it was given and serves until RunEchoServer returns.
Command AddBenchPeerCommand(CLI::App& app) {
  struct State {
    EchoServerPlan plan;
    std::string pipe, kind, readyEvent;
    std::unique_ptr<KeyOptions> key;
  };
  // CLI11 writes through references into State after this function has returned; the callback's
  // copy of the pointer keeps it alive.
  auto state = std::make_shared<State>();
  CLI::App* command = app.add_subcommand("bench-peer", "")->group("");  // hidden
  command->add_option("--pipe", state->pipe)->required();
  command->add_option("--kind", state->kind)
      ->check(CLI::IsMember({"ryipc", "plain", "same-calls", "minimal-framed"}))
      ->required();
  command->add_option("--size", state->plan.size);
  command->add_option("--connections", state->plan.connections);
  command->add_option("--ready-event", state->readyEvent)->required();
  state->key = std::make_unique<KeyOptions>(*command, "");
  return {command, [state] {
            EchoServerPlan& plan = state->plan;
            if (!state->key->Resolve(plan.key)) return kExitUsage;
            // IsMember above admits only names that KindFromName knows, so the optional holds a
            // value; keep both lists in step.
            plan.kind = *KindFromName(state->kind);
            plan.pipe = Widen(state->pipe);
            const ryipc::UniqueHandle ready(
                ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(state->readyEvent).c_str()));
            if (!ready.IsValid()) return kExitFailed;
            RunEchoServer(plan, ready.Get());
            return kExitOk;
          }};
}

}  // namespace ryipcctl
