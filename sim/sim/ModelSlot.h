// Room for one instrument model of either kind inside its owner, so that a
// simulated device needs no heap block of its own for the model.
#pragma once

#include <string_view>
#include <variant>

#include "sim/Hmp243Model.h"
#include "sim/Ptb220Model.h"

namespace sim {

class ModelSlot {
public:
    // Makes the model named as MakeModel has them, ending any held before;
    // null, holding none, for another name.
    InstrumentModel* Make(std::string_view name, const ModelOptions& options);
    void Reset() { m_model.emplace<std::monostate>(); }
    InstrumentModel* Get();

private:
    std::variant<std::monostate, Hmp243Model, Ptb220Model> m_model;
};

}  // namespace sim
