#include "NearPreview.h"

#include "NearGroups.h"

#include <functional>

namespace rfd {

NearReport previewNear(Attachment& att)
{
    Transaction tra(att, TransactionOptions::readOnlySnapshot());
    const std::function<void(const std::string&, const std::string&)> noPlans;
    Groups near = nearGroups(readRegister(Statements{att, noPlans}, tra));
    tra.rollback();
    return std::move(near.near);
}

} // namespace rfd
