// A budget of PHP's output held whole, as answers in flight would hold it.
#pragma once

#include "php/byte_budget.h"

/// All that was left of a budget, until it goes.
class HeldBudget {
public:
    explicit HeldBudget(ByteBudget& budget) : share(budget) { share.GrowUpTo(budget.Limit()); }

private:
    BudgetShare share;
};
