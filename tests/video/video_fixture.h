/* video_fixture.h: one hidden window with its Direct3D 9 device for the
 * whole test process, settings put back before each test, and the back
 * buffer read back after a present. */
#ifndef QUENDAR_VIDEO_FIXTURE_H
#define QUENDAR_VIDEO_FIXTURE_H

#include "test_support.h"
#include "core/input.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"
#include "video/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* What video_init logged, and the x87 control word right after it. */
extern std::string init_log;
extern u16 init_control_word;

struct picture {
    s32 w, h;
    std::vector<u32> px; /* ARGB, row after row */
    u32 at(s32 x, s32 y) const { return px[(size_t)y * w + x]; }
};

/* The top-left client-sized part of the back buffer. */
picture read_back(void);
/* Sets the client size and checks it. */
void set_client(s32 w, s32 h);
/* Presents a frame and reads it back. */
picture present_frame(const std::vector<u32> &frame, u32 w, u32 h);
/* A frame with a different colour at every pixel. */
std::vector<u32> pattern_frame(u32 w, u32 h);

/* The bilinear reference of a frame at (sx, sy) in source pixels, and the
 * largest channel difference of a picture from the reference scaled to it. */
u32 bilinear(const std::vector<u32> &f, s32 fw, s32 fh, double sx, double sy);
s32 worst_difference(const picture &p, const std::vector<u32> &f, s32 fw, s32 fh);

class Video : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
