// Unit rout: the shared services of the installer: number and text formatting, timed waiting
// and signal tones, the message catalogue, the message operations, the start of the shared
// services, the busy cursor, the plain file copy and the program exit.
//
// Split by topic into several headers; this one gathers them.
#pragma once

#include "services/catalogue.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/sharedservices.h"
#include "services/tones.h"
