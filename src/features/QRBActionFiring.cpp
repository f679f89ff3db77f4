#include "features/QRBActionFiring.h"

void QRBActionFiring::fire() const {
    const QRBActionPtr action = action_.lock();
    if (!action) return;
    action->willChangeOutsideInput();
    action->fire(*arg_);
}
