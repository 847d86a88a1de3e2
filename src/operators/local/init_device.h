// initDevice: brings one storage device (a Unix file or a raw partition) into
// service for this process's storage manager at start-up or when a device is
// added: formats it and lays a fresh volume on it, or mounts the volume it
// carries. It creates no store; the volume's name index comes after it.
#pragma once

#include <cstdint>
#include <string>

#include "vid_t.h"

// With format: formats dev_name for quota KB (quota/8 pages, rounded
// down), mounts it, and creates a volume of a new logical id and quota KB
// mounted as vid. Without: mounts the device, its volume (if it holds one)
// as vid. 0, or 3 (tarvSM_ERROR) with the storage manager's error recorded
// in the thread's error manager; steps done before a failure stay done (a
// device formatted and mounted stays so). The calling thread must have no
// transaction attached.
int initDevice(bool format, const char* dev_name, int32_t quota, vid_t vid);

// After initDevice failed at a start, the one line a refused start ends
// with: the log's refusal when the storage manager found the device and the
// log apart, else "the device D cannot be mounted: why".
std::string initDeviceFailure(const char* dev_name);
