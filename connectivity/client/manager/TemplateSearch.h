#pragma once
// The intermediary's searches of its full opcode-4 list: replicators,
// alternate intermediaries, active WOV applications and a device's redundant
// partner. The server of a row is the server field of its id; "local server"
// is the intermediary's own. The searches only read: a caller that acts on
// what they find changes the rows through the manager, which then forgets the
// list's kept encoding. Service thread only, like the list itself.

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
const TemplateRow* FindActiveReplicator(const TemplateList& list);

// Among gateways of type 8 or 9 marked selectable and on another server than
// the given row: one on the local server at once, else the lowest server (the
// first of equal ones); null when there is none.
const TemplateRow* FindReplicatorCandidate(const TemplateList& list, const TemplateRow& row, uint32_t localServer);

// The WOV applications (type 1) of a selection: those that take part, in
// list order, and those of them to be active, in their order; the others
// taking part are to be inactive.
struct ActiveApplications {
  std::vector<const TemplateRow*> considered;
  std::vector<const TemplateRow*> active;
};

// Chooses up to count WOV applications to be active: every one on the local
// server, then one per server in ascending server order. Rows on the excluded
// row's server take no part.
ActiveApplications SelectActiveApplications(const TemplateList& list, uint32_t count, const TemplateRow* excluded,
                                            uint32_t localServer);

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
