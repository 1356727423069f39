#pragma once
// How the interface's view references travel in the video messages. A reference is an opaque
// render handle that the media layer resolves itself; the text is its full unsigned decimal, so
// no bits are lost on a 64-bit machine, and "0" for none.

#include "core/StringW.h"

Utils::CStringW VideoViewHandleText(const void* view);
