// The output stream libgcab writes a cabinet through, in front of the file's own stream.
// libgcab reports only when a file begins, so a large file would be packed without a word
// and could not be stopped; this stream sees every data block go by and asks, now and then,
// whether to go on.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace mizuru::cab {

// Called with the size of every write; false stops the writing: that write and the ones
// after it fail as cancelled.
using WriteObserver = std::function<bool(gsize count)>;

// A new seekable output stream that writes through to `base` (which it keeps a reference to
// but never closes). Free it with g_object_unref.
GOutputStream *newObservedStream(GOutputStream *base, WriteObserver observer);

}  // namespace mizuru::cab
