// Activities live beside the notifiees they deliver to.
#pragma once

#include "Orv/Notifiee.h"
