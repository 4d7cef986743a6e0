/*
 * Wraps a GOutputStream in a GObject subclass that passes writes, flushes and seeks to the base
 * stream and asks an observer after each write whether to go on. The wrapper keeps no position or
 * buffer of its own. newObservedStream must fill both fields before the first use, since the
 * callbacks follow them without a test.
 */
#include "plugins/cab/CabProgressStream.h"

#include <utility>

namespace mizuru::cab {
namespace {

// GObject requires the parent instance as the first field. The observer is a pointer because
// GObject allocates this struct itself and runs no C++ constructors or destructors.
struct ObservedStream {
    GOutputStream parent_instance;
    GOutputStream *base;
    WriteObserver *observer;
};

struct ObservedStreamClass {
    GOutputStreamClass parent_class;
};

void observed_stream_seekable_init(GSeekableIface *iface);

// Generates observed_stream_get_type and observed_stream_parent_class, and ties in the class_init
// and init functions below by their names.
G_DEFINE_TYPE_WITH_CODE(ObservedStream, observed_stream, G_TYPE_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, observed_stream_seekable_init))

ObservedStream *observed(gpointer stream) { return reinterpret_cast<ObservedStream *>(stream); }

GSeekable *baseSeekable(GSeekable *stream) { return G_SEEKABLE(observed(stream)->base); }

gssize observedWrite(GOutputStream *stream, const void *buffer, gsize count, GCancellable *cancellable,
                     GError **error) {
    ObservedStream *self = observed(stream);
    // Whole writes: libgcab does not retry short ones.
    gsize written = 0;
    if (!g_output_stream_write_all(self->base, buffer, count, &written, cancellable, error)) return -1;
    // The bytes have already reached the base here, so it holds this block even when the write is
    // reported as cancelled.
    if (!(*self->observer)(count)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "stopped by the owner window");
        return -1;
    }
    return static_cast<gssize>(written);
}

gboolean observedFlush(GOutputStream *stream, GCancellable *cancellable, GError **error) {
    return g_output_stream_flush(observed(stream)->base, cancellable, error);
}

// The base stream belongs to its owner, who closes it.
gboolean observedClose(GOutputStream *, GCancellable *, GError **) { return TRUE; }

void observedFinalize(GObject *object) {
    ObservedStream *self = observed(object);
    // Released in finalize and not earlier: GOutputStream closes itself on dispose, and that close
    // still flushes through base.
    g_clear_object(&self->base);
    delete self->observer;
    self->observer = nullptr;
    G_OBJECT_CLASS(observed_stream_parent_class)->finalize(object);
}

// Position and seeking are the base's own, so the base has to implement GSeekable; seeks do not
// reach the observer.
goffset observedTell(GSeekable *stream) { return g_seekable_tell(baseSeekable(stream)); }
gboolean observedCanSeek(GSeekable *stream) { return g_seekable_can_seek(baseSeekable(stream)); }
gboolean observedSeek(GSeekable *stream, goffset offset, GSeekType type, GCancellable *cancellable, GError **error) {
    return g_seekable_seek(baseSeekable(stream), offset, type, cancellable, error);
}
gboolean observedCanTruncate(GSeekable *) { return FALSE; }
// GIO expects an error to be set whenever FALSE is returned.
gboolean observedTruncate(GSeekable *, goffset, GCancellable *, GError **error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "cannot truncate");
    return FALSE;
}

void observed_stream_seekable_init(GSeekableIface *iface) {
    iface->tell = observedTell;
    iface->can_seek = observedCanSeek;
    iface->seek = observedSeek;
    iface->can_truncate = observedCanTruncate;
    iface->truncate_fn = observedTruncate;
}

void observed_stream_class_init(ObservedStreamClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = observedFinalize;
    GOutputStreamClass *stream = G_OUTPUT_STREAM_CLASS(klass);
    stream->write_fn = observedWrite;
    stream->flush = observedFlush;
    stream->close_fn = observedClose;
}

// Runs inside g_object_new, before newObservedStream assigns the real values; null keeps finalize
// harmless until then.
void observed_stream_init(ObservedStream *self) {
    self->base = nullptr;
    self->observer = nullptr;
}

}  // namespace

// The caller receives the only reference to the new stream, while the extra reference on base is
// given back by observedFinalize.
GOutputStream *newObservedStream(GOutputStream *base, WriteObserver observer) {
    auto *self = observed(g_object_new(observed_stream_get_type(), nullptr));
    self->base = G_OUTPUT_STREAM(g_object_ref(base));
    self->observer = new WriteObserver(std::move(observer));
    return G_OUTPUT_STREAM(self);
}

}  // namespace mizuru::cab
