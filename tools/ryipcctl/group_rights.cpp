// group_rights.cpp — see group_rights.h.
#include "group_rights.h"

namespace ryipcctl {
namespace {

// The rights that read a file's data, directly or by first rewriting its
// DACL or taking it over.
constexpr ACCESS_MASK kReadsTheData = FILE_READ_DATA | WRITE_DAC | WRITE_OWNER;

// Sid holds a well-known SID.
class Sid {
 public:
  explicit Sid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes_;
    valid_ = ::CreateWellKnownSid(type, nullptr, bytes_, &size) != FALSE;
  }
  PSID Get() { return valid_ ? bytes_ : nullptr; }

 private:
  BYTE bytes_[SECURITY_MAX_SID_SIZE];
  bool valid_;
};

bool Holds(const std::vector<PSID>& token, PSID sid) {
  for (const PSID held : token) {
    if (held != nullptr && ::EqualSid(held, sid)) return true;
  }
  return false;
}

// Entry is one ACE of the kinds that grant or deny file rights; the
// allowed, denied and callback ACEs share this layout.
struct Entry {
  bool allows;
  bool denies;
  ACCESS_MASK mask;
  PSID sid;
  bool effective;  // applies to this object, not only to its children
};

bool ReadEntry(const ACL* dacl, DWORD index, Entry& entry) {
  void* raw = nullptr;
  if (!::GetAce(const_cast<ACL*>(dacl), index, &raw)) return false;
  const auto* header = static_cast<const ACE_HEADER*>(raw);
  const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
  const BYTE type = header->AceType;
  entry.allows = type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  entry.denies = type == ACCESS_DENIED_ACE_TYPE;
  entry.mask = ace->Mask;
  entry.sid = const_cast<DWORD*>(&ace->SidStart);
  entry.effective = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
  return true;
}

}  // namespace

ACCESS_MASK GrantedRights(PSECURITY_DESCRIPTOR descriptor, const std::vector<PSID>& token) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return 0;
  if (!present || dacl == nullptr) return FILE_ALL_ACCESS;

  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  Sid ownerRights(WinCreatorOwnerRightsSid);
  PSID owner = nullptr;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  const bool isOwner = owner != nullptr && Holds(token, owner);
  bool ownerRightsNamed = false;
  ACCESS_MASK granted = 0, denied = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    Entry entry{};
    if (!ReadEntry(dacl, i, entry)) break;
    if (!entry.effective || (!entry.allows && !entry.denies)) continue;
    const bool namesOwnerRights =
        ownerRights.Get() != nullptr && ::EqualSid(entry.sid, ownerRights.Get());
    ownerRightsNamed = ownerRightsNamed || namesOwnerRights;
    if (!Holds(token, entry.sid) && !(isOwner && namesOwnerRights)) continue;
    ACCESS_MASK mask = entry.mask;
    ::MapGenericMask(&mask, &mapping);
    if (entry.allows) granted |= mask & ~denied;
    if (entry.denies) denied |= mask & ~granted;
  }
  // The owner's implicit rights, which no deny entry takes away.
  if (isOwner && !ownerRightsNamed) granted |= READ_CONTROL | WRITE_DAC;
  return granted;
}

std::vector<std::string> GroupsThatCanRead(PSECURITY_DESCRIPTOR descriptor) {
  struct Group {
    const char* name;
    WELL_KNOWN_SID_TYPE type;
  };
  static const Group kGroups[] = {
      {"Everyone", WinWorldSid},
      {"Users", WinBuiltinUsersSid},
      {"Authenticated Users", WinAuthenticatedUserSid},
      {"Guests", WinBuiltinGuestsSid},
      {"Interactive", WinInteractiveSid},
  };
  Sid everyone(WinWorldSid);
  std::vector<std::string> readers;
  for (const Group& group : kGroups) {
    Sid sid(group.type);
    if ((GrantedRights(descriptor, {sid.Get(), everyone.Get()}) & kReadsTheData) != 0) {
      readers.push_back(group.name);
    }
  }
  return readers;
}

}  // namespace ryipcctl
