#pragma once
// The intermediary's searches of its full opcode-4 list (alternate
// intermediaries, a device's redundant partner) and the replicator flags of
// a row; which gateway holds that role is RoleHolders' to decide. The server
// of a row is the server field of its id. The searches only read: a caller
// that acts on what they find changes the rows through the manager, which
// then forgets the list's kept encoding. Service thread only, like the list
// itself.

#include <cstdint>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/codec/DeviceRecords.h"

namespace Orx::Zyl {

using TemplateRow = Codec::DevicePropertyTablePDU;
using TemplateList = Codec::PropertyTableListPDU;

// A row with StaticConfig bit 1 (alternate_intermediary) on that server.
bool HasAlternateIntermediaryOnServer(const TemplateList& list, uint32_t server);

// The row of the same site and peer with the other redundancy bit.
const TemplateRow* FindPartner(const TemplateList& list, DeviceId id);

// The replicator flags of a row's first gateway record; false without one.
bool IsSelectableReplicator(const TemplateRow& row);
bool IsActiveReplicator(const TemplateRow& row);
// Sets both flags of the first gateway record, when the row has one.
void SetReplicatorFlags(TemplateRow& row, bool selectable, bool active);
// Whether SetReplicatorFlags would change the row.
bool ReplicatorFlagsDiffer(const TemplateRow& row, bool selectable, bool active);

}  // namespace Orx::Zyl
