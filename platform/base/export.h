// Marks the C exports of the suite's shared libraries; everything else stays hidden. The
// export headers stay includable from C.
#pragma once

#ifdef __cplusplus
#define QUENBAR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QUENBAR_EXPORT __attribute__((visibility("default")))
#endif
