// handle_table.h — the process-wide tables that issue handle values, turn
// them back into the records they name and take records out again.
#ifndef RYIPC_SRC_DLL_CORE_HANDLE_TABLE_H_
#define RYIPC_SRC_DLL_CORE_HANDLE_TABLE_H_

#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace ryipc {

// HandleTable<Use> hands out handle values of the form
//   bits 31..16  1-based slot index (1 to 65535)
//   bits 15..0   the slot's generation when the value was issued
// so a value is never 0. A value resolves by one index and one 16-bit
// comparison. Emptied slots are reused last in, first out; the table only
// grows, up to 65535 slots. Each operation runs entirely under one critical
// section, and nothing but the slot array's growth happens under it.
//
// `Use` is one counted use of a shared record (the records are the upper
// layers'; here they are known through it alone): movable, empty when
// default-made, with Get() giving the record and Use(record) counting one
// more use of it. Each slot holds the table's own use; Lookup hands out
// another, so a record that is removed while a thread works on it lives on
// until that thread's use goes.
template <typename Use>
class HandleTable {
 public:
  static constexpr std::uint32_t kMaxSlots = 65535;
  static constexpr std::uint32_t kReservedSlots = 32;
  static constexpr std::uint16_t kFirstGeneration = 0x8000;

  HandleTable() noexcept {
    ::InitializeCriticalSection(&lock_);
    try {
      slots_.reserve(kReservedSlots);
    } catch (const std::bad_alloc&) {
      // Not fatal: the first Insert grows the array instead.
    }
  }
  // The records still registered are left as they are: at unload, other
  // threads may still be running on them, so their uses move to storage
  // that is never destroyed.
  ~HandleTable() {
    new (leftAtUnload_) std::vector<Slot>(std::move(slots_));
    ::DeleteCriticalSection(&lock_);
  }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Insert registers the record of `use`, which the table keeps, and
  // returns its new value. It returns 0 for an empty use
  // (ERROR_INVALID_PARAMETER), when 65535 slots are in use
  // (ERROR_NO_MORE_USER_HANDLES) or when the slot array cannot grow
  // (ERROR_OUTOFMEMORY), with that code as the thread's last error; the
  // table is then unchanged and `use` still holds the record.
  std::uint32_t Insert(Use&& use) noexcept {
    if (!use.Get()) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    DWORD error = ERROR_SUCCESS;
    std::uint32_t value = 0;
    ::EnterCriticalSection(&lock_);
    if (freeHead_ != 0) {
      const std::uint32_t index = freeHead_;
      Slot& slot = slots_[index - 1];
      freeHead_ = slot.nextFree;
      slot.use = std::move(use);
      // The generation moved on when the slot was emptied.
      value = MakeValue(index, slot.generation);
    } else if (slots_.size() < kMaxSlots) {
      try {
        slots_.push_back(Slot{Use(), kFirstGeneration, 0});
        slots_.back().use = std::move(use);
        value = MakeValue(static_cast<std::uint32_t>(slots_.size()), kFirstGeneration);
      } catch (const std::bad_alloc&) {
        error = ERROR_OUTOFMEMORY;  // push_back left the array as it was
      }
    } else {
      error = ERROR_NO_MORE_USER_HANDLES;
    }
    ::LeaveCriticalSection(&lock_);
    if (value == 0) ::SetLastError(error);
    return value;
  }

  // Lookup returns a new use of the record registered under `value`, or an
  // empty one when the value is not registered (never issued, removed, or
  // its slot reused). The record stays registered.
  Use Lookup(std::uint32_t value) noexcept {
    Use found;
    ::EnterCriticalSection(&lock_);
    if (const Slot* slot = FindLocked(value); slot != nullptr && slot->use.Get()) {
      found = Use(*slot->use.Get());
    }
    ::LeaveCriticalSection(&lock_);
    return found;
  }

  // Remove takes the record registered under `value` out of the table and
  // returns the table's use of it, or returns an empty use and changes
  // nothing when the value is not registered. Of two removals of one value
  // only one finds it.
  Use Remove(std::uint32_t value) noexcept {
    Use removed;
    ::EnterCriticalSection(&lock_);
    Slot* slot = FindLocked(value);
    if (slot != nullptr && slot->use.Get()) {
      removed = std::move(slot->use);
      slot->generation = static_cast<std::uint16_t>(slot->generation + 1);
      slot->nextFree = static_cast<std::uint16_t>(freeHead_);
      freeHead_ = value >> 16;
    }
    ::LeaveCriticalSection(&lock_);
    return removed;  // dropped, if it is the last use, without the lock
  }

 private:
  // Slot is one entry of the table, two pointer-sized words on the target.
  struct Slot {
    // The table's use of the registered record; empty while the slot is
    // free.
    Use use;
    // Serial number of the slot's current or next use; advanced (mod 2^16)
    // each time a record is removed, so values of earlier uses are refused.
    std::uint16_t generation;
    // While free: 1-based index of the next free slot, 0 at the end. While
    // in use: stale, never read.
    std::uint16_t nextFree;
  };

  static std::uint32_t MakeValue(std::uint32_t index, std::uint16_t generation) noexcept {
    return (index << 16) | generation;
  }

  // FindLocked returns the slot that `value` names if its generation
  // matches, else null. The slot may be free.
  Slot* FindLocked(std::uint32_t value) noexcept {
    const std::uint32_t index = value >> 16;
    if (index == 0 || index > slots_.size()) return nullptr;
    Slot& slot = slots_[index - 1];
    return slot.generation == static_cast<std::uint16_t>(value) ? &slot : nullptr;
  }

  CRITICAL_SECTION lock_;
  std::vector<Slot> slots_;  // Guarded by lock_.
  alignas(std::vector<Slot>) unsigned char leftAtUnload_[sizeof(std::vector<Slot>)];
  std::uint32_t freeHead_ = 0;  // Guarded by lock_; 0: none free.
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_HANDLE_TABLE_H_
