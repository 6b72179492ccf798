// What the Windows helpers of the Wine tests share.
#pragma once

#include <oleauto.h>

// A child id as MSAA takes it.
inline VARIANT Id(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}
