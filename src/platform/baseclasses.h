// The DirectShow base classes: the one include point for filters and hosts written on them.
#pragma once

#include "platform/allocator.h"
#include "platform/base_filter.h"
#include "platform/base_pin.h"
#include "platform/base_unknown.h"
#include "platform/class_factory.h"
#include "platform/com.h"
#include "platform/com_runtime.h"
#include "platform/dshow.h"
#include "platform/media_type.h"
#include "platform/module_path.h"
#include "platform/seeking.h"
#include "platform/setup.h"
#include "platform/source.h"
#include "platform/sync.h"
#include "platform/thread.h"
