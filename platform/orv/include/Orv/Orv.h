// The whole runtime in one include.
#pragma once

#include "Orv/Activity.h"
#include "Orv/Assert.h"
#include "Orv/Dir.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/HashMap.h"
#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "Orv/Registrar.h"
#include "Orv/String.h"
#include "Orv/Trace.h"
#include "Orv/Type.h"
