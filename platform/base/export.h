// Marks the C exports of the suite's shared libraries; everything else stays hidden.
#pragma once

#define QUENBAR_EXPORT extern "C" __attribute__((visibility("default")))
