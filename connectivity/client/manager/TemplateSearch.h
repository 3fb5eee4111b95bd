#pragma once
// The intermediary's searches of its full opcode-4 list: replicators,
// alternate intermediaries, active WOV applications and a device's redundant
// partner. The server of a row is the server field of its id; "local server"
// is the intermediary's own. Rows are changed in place where a search marks
// them. Service thread only, like the list itself.

#include <cstdint>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/codec/DeviceRecords.h"

namespace Orx::Zyl {

using TemplateRow = Codec::DevicePropertyTablePDU;
using TemplateList = Codec::PropertyTableListPDU;

// A row with StaticConfig bit 1 (alternate_intermediary) on that server.
bool HasAlternateIntermediaryOnServer(const TemplateList& list, uint32_t server);

// The first row whose first gateway record has the active-replicator flag.
TemplateRow* FindActiveReplicator(TemplateList& list);

// Among gateways of type 8 or 9 marked selectable and on another server than
// the given row: one on the local server at once, else the lowest server (the
// first of equal ones); null when there is none.
TemplateRow* FindReplicatorCandidate(TemplateList& list, const TemplateRow& row, uint32_t localServer);

// Marks up to count WOV applications (type 1) active and the others inactive:
// every one on the local server, then one per server in ascending server
// order. Rows on the excluded row's server take no part. Returns the active
// ones in that order.
std::vector<TemplateRow*> SelectActiveApplications(TemplateList& list, uint32_t count, const TemplateRow* excluded,
                                                   uint32_t localServer);

// The row of the same site and peer with the other redundancy bit.
TemplateRow* FindPartner(TemplateList& list, DeviceId id);

// The replicator flags of a row's first gateway record; false without one.
bool IsSelectableReplicator(const TemplateRow& row);
bool IsActiveReplicator(const TemplateRow& row);
// Sets both flags of the first gateway record, when the row has one.
void SetReplicatorFlags(TemplateRow& row, bool selectable, bool active);

}  // namespace Orx::Zyl
