/* vk_pass.h: one full-screen pass of a SPIR-V pixel shader on a Vulkan
 * device (Mesa's software rasteriser here): the input frame as texture 0,
 * c1 = (w, h, 1/w, 1/h) and c2 in the shader's constant block, the output
 * read back as ARGB. */
#ifndef VK_PASS_H
#define VK_PASS_H

#include <stdint.h>
#include <string>
#include <vector>

/* Opens the device once; false (with a reason) when there is none. */
bool vk_open(std::string *why);
std::vector<uint32_t> vk_run_pass(const std::string &vert_spv, const std::string &frag_spv,
                                  const std::vector<uint32_t> &input, uint32_t iw, uint32_t ih, uint32_t ow,
                                  uint32_t oh, bool linear, const float c2[4]);
std::string vk_device_name(void);

#endif
