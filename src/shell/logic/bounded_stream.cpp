/*
 * Wraps another GInputStream as a GObject subclass whose read counts down a byte budget, so GIO
 * and WebKit can use it like any stream.
 */
#include "shell/logic/bounded_stream.hpp"

#include <algorithm>

namespace {

struct PvqBoundedStream {
  // Must stay first: GObject casts between the parent and this struct by address.
  GInputStream parent;
  // An owned reference, released in finalize.
  GInputStream* base;
  std::uint64_t remaining;
};

struct PvqBoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PvqBoundedStream, pvq_bounded_stream, G_TYPE_INPUT_STREAM)

// Runs on GIO's worker threads (the default async read of a stream without its own).
gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<PvqBoundedStream*>(stream);
  if (self->remaining == 0) return 0;
  // Compared in 64 bits before narrowing: with count 4096 and 100 bytes remaining, 100 are asked
  // for. A short read is fine, since only what arrived is subtracted.
  gsize want = static_cast<gsize>(std::min<std::uint64_t>(count, self->remaining));
  gssize n = g_input_stream_read(self->base, buffer, want, cancellable, error);
  if (n > 0) self->remaining -= static_cast<std::uint64_t>(n);
  // A zero-byte request also returns 0, so want is checked to tell it from end of file.
  if (n == 0 && want > 0) {
    // The file shrank while it was served: the reply announced more, so it must not end as
    // though complete.
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "file ended %llu bytes before its announced length",
                static_cast<unsigned long long>(self->remaining));
    return -1;
  }
  return n;
}

gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<PvqBoundedStream*>(stream);
  return g_input_stream_close(self->base, cancellable, error);
}

void bounded_finalize(GObject* obj) {
  auto* self = reinterpret_cast<PvqBoundedStream*>(obj);
  // Accepts null, so an instance whose base was never set can be finalized too.
  g_clear_object(&self->base);
  G_OBJECT_CLASS(pvq_bounded_stream_parent_class)->finalize(obj);
}

void pvq_bounded_stream_class_init(PvqBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bounded_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

void pvq_bounded_stream_init(PvqBoundedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
}

}  // namespace

namespace pvq::shell {

GInputStream* bounded_stream_new(GInputStream* base, std::uint64_t limit) {
  auto* s = reinterpret_cast<PvqBoundedStream*>(g_object_new(pvq_bounded_stream_get_type(), nullptr));
  // Takes its own reference; the caller keeps and must still release its own.
  s->base = G_INPUT_STREAM(g_object_ref(base));
  s->remaining = limit;
  return G_INPUT_STREAM(s);
}

}  // namespace pvq::shell
