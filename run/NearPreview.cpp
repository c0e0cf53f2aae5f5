/*
 * Runs the normalised grouping in a read-only snapshot and keeps only its preview part.
 */
#include "NearPreview.h"

#include "NearGroups.h"


namespace rfd {

NearReport previewNear(Attachment& att)
{
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    Groups near = nearGroups(readRegister(Statements{att}, tra));
    tra.rollback();
    return std::move(near.near);
}

} // namespace rfd
