// Identity of the card this process runs on: its type ("supervisor" or
// "linecard") and number. The host sets both at start.
#pragma once

#include "Orv/String.h"

namespace Cell {

Orv::String8 cellType();
int cellId();
void cellTypeIs(const Orv::String8& type);
void cellIdIs(int id);

}  // namespace Cell
