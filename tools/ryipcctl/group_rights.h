// group_rights.h — what a file's security descriptor lets the users of the
// machine's well-known groups do, worked out from its owner and its DACL as
// the system's access check would for a member of each group.
#ifndef RYIPC_TOOLS_RYIPCCTL_GROUP_RIGHTS_H_
#define RYIPC_TOOLS_RYIPCCTL_GROUP_RIGHTS_H_

#include <windows.h>

#include <string>
#include <vector>

namespace ryipcctl {

// GrantedRights returns the file rights that `descriptor` grants a token
// holding the SIDs `token`: the DACL's entries in order, a right denied
// before it is allowed staying denied, entries that only pass on to
// children skipped and generic rights mapped as for files; no DACL, or a
// NULL one, grants everything. An owner in the token has READ_CONTROL and
// WRITE_DAC besides, unless OWNER RIGHTS entries say what the owner gets.
// A conditional entry is taken to allow when it allows and never to deny,
// since its condition cannot be known here.
ACCESS_MASK GrantedRights(PSECURITY_DESCRIPTOR descriptor, const std::vector<PSID>& token);

// GroupsThatCanRead names the groups among Everyone, Users, Authenticated
// Users, Guests and Interactive whose members `descriptor` lets read the
// file's data: with FILE_READ_DATA, or with WRITE_DAC or WRITE_OWNER, with
// which they can give it to themselves. A member's token is taken to hold
// the group and Everyone, which every user's token holds. Empty when none.
std::vector<std::string> GroupsThatCanRead(PSECURITY_DESCRIPTOR descriptor);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_GROUP_RIGHTS_H_
