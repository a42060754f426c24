// registry.h — the process-wide table that issues ClientHandles, turns them
// back into connection records and takes records out again.
#ifndef RYIPC_SRC_DLL_CORE_REGISTRY_H_
#define RYIPC_SRC_DLL_CORE_REGISTRY_H_

#include <windows.h>

#include <cstdint>
#include <new>
#include <vector>

#include "ryipc.h"

namespace ryipc {

// The records are the top layer's; here they are known by name only.
struct Connection;

// RegistrySlot is one entry of the table, two 32-bit words on the target.
struct RegistrySlot {
  // The registered record; null while the slot is free.
  Connection* connection;
  // Serial number of the slot's current or next use; advanced (mod 2^16)
  // each time a record is removed, so handles of earlier uses are refused.
  std::uint16_t generation;
  // While free: 1-based index of the next free slot, 0 at the end. While in
  // use: stale, never read.
  std::uint16_t nextFree;
};
static_assert(sizeof(RegistrySlot) == 2 * sizeof(void*),
              "a slot is a pointer and one word, padded");

// ConnectionRegistry hands out handles of the form
//   bits 31..16  1-based slot index (1 to 65535)
//   bits 15..0   the slot's generation when the handle was issued
// so a handle is never 0. A handle resolves by one index and one 16-bit
// comparison. Emptied slots are reused last in, first out; the table only
// grows, up to 65535 slots. Each operation runs entirely under one critical
// section, and nothing but the slot array's growth happens under it.
//
// The registry never touches the records: callers own what they insert
// until Remove hands it back.
class ConnectionRegistry {
 public:
  static constexpr std::uint32_t kMaxSlots = 65535;
  static constexpr std::uint32_t kReservedSlots = 32;
  static constexpr std::uint16_t kFirstGeneration = 0x8000;

  ConnectionRegistry() noexcept {
    ::InitializeCriticalSection(&lock_);
    try {
      slots_.reserve(kReservedSlots);
    } catch (const std::bad_alloc&) {
      // Not fatal: the first Insert grows the array instead.
    }
  }
  ~ConnectionRegistry() { ::DeleteCriticalSection(&lock_); }
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Insert registers `record` and returns its new handle. It returns 0 for
  // a null record (ERROR_INVALID_PARAMETER), when 65535 slots are in use
  // (ERROR_NO_MORE_USER_HANDLES) or when the slot array cannot grow
  // (ERROR_OUTOFMEMORY), with that code as the thread's last error; the
  // table is then unchanged.
  ClientHandle Insert(Connection* record) noexcept {
    if (record == nullptr) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    DWORD error = ERROR_SUCCESS;
    ClientHandle handle = 0;
    ::EnterCriticalSection(&lock_);
    if (freeHead_ != 0) {
      const std::uint32_t index = freeHead_;
      RegistrySlot& slot = slots_[index - 1];
      freeHead_ = slot.nextFree;
      slot.connection = record;
      // The generation moved on when the slot was emptied.
      handle = MakeHandle(index, slot.generation);
    } else if (slots_.size() < kMaxSlots) {
      try {
        slots_.push_back(RegistrySlot{record, kFirstGeneration, 0});
        handle = MakeHandle(static_cast<std::uint32_t>(slots_.size()), kFirstGeneration);
      } catch (const std::bad_alloc&) {
        error = ERROR_OUTOFMEMORY;  // push_back left the array as it was
      }
    } else {
      error = ERROR_NO_MORE_USER_HANDLES;
    }
    ::LeaveCriticalSection(&lock_);
    if (handle == 0) ::SetLastError(error);
    return handle;
  }

  // Lookup returns the record registered under `handle`, or null when the
  // handle is not registered (never issued, removed, or its slot reused).
  // The record stays registered; the caller uses it without the lock.
  Connection* Lookup(ClientHandle handle) noexcept {
    ::EnterCriticalSection(&lock_);
    const RegistrySlot* slot = FindLocked(handle);
    Connection* const record = slot != nullptr ? slot->connection : nullptr;
    ::LeaveCriticalSection(&lock_);
    return record;
  }

  // Remove takes the record registered under `handle` out of the table and
  // returns it (the caller now owns it), or returns null and changes
  // nothing when the handle is not registered.
  Connection* Remove(ClientHandle handle) noexcept {
    Connection* record = nullptr;
    ::EnterCriticalSection(&lock_);
    RegistrySlot* slot = FindLocked(handle);
    if (slot != nullptr && slot->connection != nullptr) {
      record = slot->connection;
      slot->connection = nullptr;
      slot->generation = static_cast<std::uint16_t>(slot->generation + 1);
      slot->nextFree = static_cast<std::uint16_t>(freeHead_);
      freeHead_ = handle >> 16;
    }
    ::LeaveCriticalSection(&lock_);
    return record;
  }

 private:
  static ClientHandle MakeHandle(std::uint32_t index, std::uint16_t generation) noexcept {
    return (index << 16) | generation;
  }

  // FindLocked returns the slot that `handle` names if its generation
  // matches, else null. The slot may be free.
  RegistrySlot* FindLocked(ClientHandle handle) noexcept {
    const std::uint32_t index = handle >> 16;
    if (index == 0 || index > slots_.size()) return nullptr;
    RegistrySlot& slot = slots_[index - 1];
    return slot.generation == static_cast<std::uint16_t>(handle) ? &slot : nullptr;
  }

  CRITICAL_SECTION lock_;
  std::vector<RegistrySlot> slots_;  // Guarded by lock_.
  std::uint32_t freeHead_ = 0;       // Guarded by lock_; 0: none free.
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_REGISTRY_H_
