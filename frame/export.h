// Marks the routines the filter exports; exports.map lists the same names.
#pragma once

#define SHEETSTREAM_EXPORT extern "C" __attribute__((visibility("default")))
