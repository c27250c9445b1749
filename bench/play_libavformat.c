/* The libavformat peer: avformat_open_input, then av_read_frame until the end, every packet's
 * bytes read into memory by libavformat as the splitter reads every frame into a sample.
 * Prints
 *   seconds=S bytes=B frames=N
 * Usage: bench_play_libavformat FILE */
#include <inttypes.h>
#include <libavformat/avformat.h>
#include <stdio.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_play_libavformat FILE\n");
    return 1;
  }
  av_log_set_level(AV_LOG_ERROR);
  const double begin = Now();
  AVFormatContext* context = NULL;
  if (avformat_open_input(&context, argv[1], NULL, NULL) < 0) {
    fprintf(stderr, "bench_play_libavformat: cannot open %s\n", argv[1]);
    return 2;
  }
  AVPacket* packet = av_packet_alloc();
  uint64_t bytes = 0, frames = 0;
  int result;
  while ((result = av_read_frame(context, packet)) >= 0) {
    bytes += (uint64_t)packet->size;
    ++frames;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  if (result != AVERROR_EOF) {
    fprintf(stderr, "bench_play_libavformat: read failed (%d)\n", result);
    return 2;
  }
  printf("seconds=%.3f bytes=%" PRIu64 " frames=%" PRIu64 "\n", Now() - begin, bytes, frames);
  return 0;
}
