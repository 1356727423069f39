// The PulseAudio functions that the engine's audio device and the sound helpers call, each defined
// here with the header's own declaration and forwarding to the library's function, looked up on
// its first call (AvLibraries.h): a start that opens no sound server never binds libpulse, nor the
// sound-file codecs, D-Bus and X11 libraries it brings. Compiled with hidden visibility: they serve
// the program's own calls only. A declaration that differs from the header's does not build; a
// function called but missing here leaves the link unresolved.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "external/mediaengine_additions/AvLibraries.h"

extern "C" {

ORS_LAZY_FORWARD(kPulse, int, pa_context_connect, (pa_context *c, const char *server, pa_context_flags_t flags, const pa_spawn_api *api), (c, server, flags, api))
ORS_LAZY_FORWARD(kPulse, void, pa_context_disconnect, (pa_context *c), (c))
ORS_LAZY_FORWARD(kPulse, const char*, pa_context_get_server, (const pa_context *c), (c))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_get_server_info, (pa_context *c, pa_server_info_cb_t cb, void *userdata), (c, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_get_sink_info_list, (pa_context *c, pa_sink_info_cb_t cb, void *userdata), (c, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_get_source_info_list, (pa_context *c, pa_source_info_cb_t cb, void *userdata), (c, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_context_state_t, pa_context_get_state, (const pa_context *c), (c))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_move_sink_input_by_name, (pa_context *c, uint32_t idx, const char *sink_name, pa_context_success_cb_t cb, void* userdata), (c, idx, sink_name, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_move_source_output_by_name, (pa_context *c, uint32_t idx, const char *source_name, pa_context_success_cb_t cb, void* userdata), (c, idx, source_name, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_context *, pa_context_new, (pa_mainloop_api *mainloop, const char *name), (mainloop, name))
ORS_LAZY_FORWARD(kPulse, pa_time_event*, pa_context_rttime_new, (const pa_context *c, pa_usec_t usec, pa_time_event_cb_t cb, void *userdata), (c, usec, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_set_sink_input_volume, (pa_context *c, uint32_t idx, const pa_cvolume *volume, pa_context_success_cb_t cb, void *userdata), (c, idx, volume, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_set_source_volume_by_name, (pa_context *c, const char *name, const pa_cvolume *volume, pa_context_success_cb_t cb, void *userdata), (c, name, volume, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_context_set_state_callback, (pa_context *c, pa_context_notify_cb_t cb, void *userdata), (c, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_context_set_subscribe_callback, (pa_context *c, pa_context_subscribe_cb_t cb, void *userdata), (c, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_context_subscribe, (pa_context *c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void *userdata), (c, m, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_context_unref, (pa_context *c), (c))
ORS_LAZY_FORWARD(kPulse, pa_volume_t, pa_cvolume_avg, (const pa_cvolume *a), (a))
ORS_LAZY_FORWARD(kPulse, pa_cvolume*, pa_cvolume_set, (pa_cvolume *a, unsigned channels, pa_volume_t v), (a, channels, v))
ORS_LAZY_FORWARD(kPulse, void, pa_operation_cancel, (pa_operation *o), (o))
ORS_LAZY_FORWARD(kPulse, pa_operation_state_t, pa_operation_get_state, (const pa_operation *o), (o))
ORS_LAZY_FORWARD(kPulse, void, pa_operation_unref, (pa_operation *o), (o))
ORS_LAZY_FORWARD(kPulse, void, pa_proplist_free, (pa_proplist* p), (p))
ORS_LAZY_FORWARD(kPulse, pa_proplist*, pa_proplist_new, (void), ())
ORS_LAZY_FORWARD(kPulse, int, pa_proplist_sets, (pa_proplist *p, const char *key, const char *value), (p, key, value))
ORS_LAZY_FORWARD(kPulse, pa_usec_t, pa_rtclock_now, (void), ())
ORS_LAZY_FORWARD(kPulse, int, pa_stream_connect_playback, (pa_stream *s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags, const pa_cvolume *volume, pa_stream *sync_stream), (s, dev, attr, flags, volume, sync_stream))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_connect_record, (pa_stream *s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags), (s, dev, attr, flags))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_stream_cork, (pa_stream *s, int b, pa_stream_success_cb_t cb, void *userdata), (s, b, cb, userdata))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_disconnect, (pa_stream *s), (s))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_drop, (pa_stream *p), (p))
ORS_LAZY_FORWARD(kPulse, pa_context*, pa_stream_get_context, (const pa_stream *p), (p))
ORS_LAZY_FORWARD(kPulse, uint32_t, pa_stream_get_index, (const pa_stream *s), (s))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_get_latency, (pa_stream *s, pa_usec_t *r_usec, int *negative), (s, r_usec, negative))
ORS_LAZY_FORWARD(kPulse, pa_stream_state_t, pa_stream_get_state, (const pa_stream *p), (p))
ORS_LAZY_FORWARD(kPulse, pa_stream*, pa_stream_new, (pa_context *c, const char *name, const pa_sample_spec *ss, const pa_channel_map *map), (c, name, ss, map))
ORS_LAZY_FORWARD(kPulse, pa_stream*, pa_stream_new_with_proplist, (pa_context *c, const char *name, const pa_sample_spec *ss, const pa_channel_map *map, pa_proplist *p), (c, name, ss, map, p))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_peek, (pa_stream *p, const void **data, size_t *nbytes), (p, data, nbytes))
ORS_LAZY_FORWARD(kPulse, size_t, pa_stream_readable_size, (const pa_stream *p), (p))
ORS_LAZY_FORWARD(kPulse, void, pa_stream_set_read_callback, (pa_stream *p, pa_stream_request_cb_t cb, void *userdata), (p, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_stream_set_state_callback, (pa_stream *s, pa_stream_notify_cb_t cb, void *userdata), (s, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_stream_set_write_callback, (pa_stream *p, pa_stream_request_cb_t cb, void *userdata), (p, cb, userdata))
ORS_LAZY_FORWARD(kPulse, pa_operation*, pa_stream_trigger, (pa_stream *s, pa_stream_success_cb_t cb, void *userdata), (s, cb, userdata))
ORS_LAZY_FORWARD(kPulse, void, pa_stream_unref, (pa_stream *s), (s))
ORS_LAZY_FORWARD(kPulse, int, pa_stream_write, (pa_stream *p, const void *data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek), (p, data, nbytes, free_cb, offset, seek))
ORS_LAZY_FORWARD(kPulse, pa_volume_t, pa_sw_volume_from_linear, (double v), (v))
ORS_LAZY_FORWARD(kPulse, void, pa_threaded_mainloop_free, (pa_threaded_mainloop* m), (m))
ORS_LAZY_FORWARD(kPulse, pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop* m), (m))
ORS_LAZY_FORWARD(kPulse, int, pa_threaded_mainloop_in_thread, (pa_threaded_mainloop * m), (m))
ORS_LAZY_FORWARD(kPulse, void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
ORS_LAZY_FORWARD(kPulse, pa_threaded_mainloop *, pa_threaded_mainloop_new, (void), ())
ORS_LAZY_FORWARD(kPulse, void, pa_threaded_mainloop_set_name, (pa_threaded_mainloop *m, const char *name), (m, name))
ORS_LAZY_FORWARD(kPulse, int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
ORS_LAZY_FORWARD(kPulse, void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
ORS_LAZY_FORWARD(kPulse, void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))

} // extern "C"
