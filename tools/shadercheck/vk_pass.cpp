// vk_pass.cpp: one full-screen pass on a Vulkan device, for the shader tests.
#include "vk_pass.h"

#include <vulkan/vulkan.h>

#include <stdio.h>
#include <string.h>

// Process-wide handles set up once by vk_open and shared by every vk_run_pass call; a non-null dev
// doubles as the "already opened" flag.
static VkInstance inst;
static VkPhysicalDevice phys;
static VkDevice dev;
static VkQueue queue;
static uint32_t qfam;
static VkCommandPool pool;
static std::string dev_name;

// Empty until vk_open has chosen a physical device.
std::string vk_device_name(void) { return dev_name; }

bool vk_open(std::string *why)
{
    // Later calls return at once once the device exists, so each test's SetUp can call this
    // freely.
    if (dev)
        return true;
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    if (vkCreateInstance(&ici, 0, &inst) != VK_SUCCESS) {
        *why = "no Vulkan instance";
        return false;
    }
    // Standard two-call enumeration: first the count, then the handles.
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(inst, &n, 0);
    std::vector<VkPhysicalDevice> devs(n);
    vkEnumeratePhysicalDevices(inst, &n, devs.data());
    for (VkPhysicalDevice d : devs) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        // The first device is taken as a fallback, and any CPU-type device (a software rasteriser)
        // replaces it. With several CPU devices, the last one listed wins.
        if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU || !phys) {
            phys = d;
            dev_name = p.deviceName;
        }
    }
    if (!phys) {
        *why = "no Vulkan device";
        return false;
    }
    uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nq, 0);
    std::vector<VkQueueFamilyProperties> qs(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nq, qs.data());
    // Picks the first queue family that reports graphics support, since the pass draws.
    for (qfam = 0; qfam < nq && !(qs[qfam].queueFlags & VK_QUEUE_GRAPHICS_BIT); qfam++) {}
    float prio = 1.0f;
    VkDeviceQueueCreateInfo qci = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    VkDeviceCreateInfo dci = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(phys, &dci, 0, &dev) != VK_SUCCESS) {
        *why = "no Vulkan device";
        return false;
    }
    vkGetDeviceQueue(dev, qfam, 0, &queue);
    VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = qfam;
    // The reset flag allows command buffers to be reset one at a time; vk_run_pass allocates one
    // from this pool per pass and frees it afterwards.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    vkCreateCommandPool(dev, &pci, 0, &pool);
    return true;
}

// Scans only the memory types allowed by the bits mask and returns the first whose flags include
// every wanted flag. With bits 0b0110 and want host-visible|coherent, index 0 is skipped and index
// 1 or 2 is returned; with want 0, the first allowed type wins. If none match, index 0 is
// returned.
static uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want)
{
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(phys, &mp);
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
        if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want)
            return i;
    return 0;
}

// A buffer and its memory, created together and released together at the end of vk_run_pass.
struct buffer {
    VkBuffer b;
    VkDeviceMemory m;
};

static buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage)
{
    buffer r;
    VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = size;
    bci.usage = usage;
    vkCreateBuffer(dev, &bci, 0, &r.b);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, r.b, &req);
    VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // Host-visible and coherent memory, so the maps and memcpys in vk_run_pass need no explicit
    // flush or invalidate.
    mai.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    vkAllocateMemory(dev, &mai, 0, &r.m);
    vkBindBufferMemory(dev, r.b, r.m, 0);
    return r;
}

struct image {
    VkImage i;
    VkDeviceMemory m;
    VkImageView v;
};

// Single-mip, single-layer 2D BGRA8 image with a matching view. A uint32_t pixel stored on a
// little-endian host has blue in its low byte and alpha in its high byte, which is the layout the
// tests' frames use.
static image make_image(uint32_t w, uint32_t h, VkImageUsageFlags usage)
{
    image r;
    VkImageCreateInfo ic = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ic.imageType = VK_IMAGE_TYPE_2D;
    ic.format = VK_FORMAT_B8G8R8A8_UNORM;
    ic.extent = {w, h, 1};
    ic.mipLevels = 1;
    ic.arrayLayers = 1;
    ic.samples = VK_SAMPLE_COUNT_1_BIT;
    ic.tiling = VK_IMAGE_TILING_OPTIMAL;
    ic.usage = usage;
    ic.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    vkCreateImage(dev, &ic, 0, &r.i);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, r.i, &req);
    VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // No property requirement, so the first memory type the image allows is used.
    mai.memoryTypeIndex = memory_type(req.memoryTypeBits, 0);
    vkAllocateMemory(dev, &mai, 0, &r.m);
    vkBindImageMemory(dev, r.i, r.m, 0);
    VkImageViewCreateInfo vc = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vc.image = r.i;
    vc.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vc.format = VK_FORMAT_B8G8R8A8_UNORM;
    vc.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(dev, &vc, 0, &r.v);
    return r;
}

// Reads the whole SPIR-V file into memory byte by byte. It returns a null handle when the file
// cannot be opened, which vk_run_pass treats as failure.
static VkShaderModule load_module(const std::string &path)
{
    std::vector<char> code;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return VK_NULL_HANDLE;
    int c;
    while ((c = fgetc(f)) != EOF)
        code.push_back((char)c);
    fclose(f);
    VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes, while pCode is the same bytes viewed as 32-bit words.
    mi.codeSize = code.size();
    mi.pCode = (const uint32_t *)code.data();
    VkShaderModule m = VK_NULL_HANDLE;
    vkCreateShaderModule(dev, &mi, 0, &m);
    return m;
}

// Layout transition for the single colour mip and layer, synchronised across all pipeline stages
// on both sides. This is coarse, but enough for one pass that runs to completion.
static void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                    VkAccessFlags dst)
{
    VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, 0, 0,
                         0, 1, &b);
}

// Requires a successful vk_open. input holds iw*ih row-major pixels, and the result holds ow*oh
// pixels. It returns empty if either shader fails to load or the pipeline cannot be created. The
// steps run in order: upload to a staging buffer, copy to a sampled image, draw one full-screen
// quad into the output image, then copy back through a readback buffer after waiting for the
// queue.
std::vector<uint32_t> vk_run_pass(const std::string &vert_spv, const std::string &frag_spv,
                                  const std::vector<uint32_t> &input, uint32_t iw, uint32_t ih, uint32_t ow,
                                  uint32_t oh, bool linear, const float c2[4])
{
    std::vector<uint32_t> out;
    VkShaderModule vs = load_module(vert_spv), fs = load_module(frag_spv);
    if (!vs || !fs)
        return out;
    buffer staging = make_buffer((VkDeviceSize)iw * ih * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    buffer readback = make_buffer((VkDeviceSize)ow * oh * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // 48 bytes is three vec4 constants, matching the c array below.
    buffer consts = make_buffer(48, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    void *p;
    vkMapMemory(dev, staging.m, 0, VK_WHOLE_SIZE, 0, &p);
    memcpy(p, input.data(), (size_t)iw * ih * 4);
    vkUnmapMemory(dev, staging.m);
    // vec4 0 is zero; vec4 1 holds the input size and its reciprocal, so iw=20, ih=12 gives {20,
    // 12, 0.05, 0.0833}; vec4 2 is the caller's c2, such as the scale factor the sharp bilinear
    // and xBR tests pass.
    float c[12] = {0, 0, 0, 0, (float)iw, (float)ih, 1.0f / iw, 1.0f / ih, c2[0], c2[1], c2[2], c2[3]};
    vkMapMemory(dev, consts.m, 0, VK_WHOLE_SIZE, 0, &p);
    memcpy(p, c, sizeof c);
    vkUnmapMemory(dev, consts.m);

    // src receives the upload and is sampled by the fragment shader; dst is rendered into and then
    // copied out.
    image src = make_image(iw, ih, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    image dst = make_image(ow, oh, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);

    VkSamplerCreateInfo sci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // linear selects bilinear filtering, otherwise nearest. Clamp-to-edge matches the clamped
    // texel lookups the tests' CPU references make at the frame borders.
    sci.magFilter = sci.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler;
    vkCreateSampler(dev, &sci, 0, &sampler);

    // Binding 0 is the combined image sampler and binding 1 the constants. Both are visible only
    // to the fragment stage, and the compiled shaders must use these binding numbers.
    VkDescriptorSetLayoutBinding binds[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
    };
    VkDescriptorSetLayoutCreateInfo dl = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dl.bindingCount = 2;
    dl.pBindings = binds;
    VkDescriptorSetLayout dsl;
    vkCreateDescriptorSetLayout(dev, &dl, 0, &dsl);
    // Sized for exactly the one set allocated below.
    VkDescriptorPoolSize ps[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    VkDescriptorPoolCreateInfo dpi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 1;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = ps;
    VkDescriptorPool dpool;
    vkCreateDescriptorPool(dev, &dpi, 0, &dpool);
    VkDescriptorSetAllocateInfo dai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dai.descriptorPool = dpool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &dsl;
    VkDescriptorSet set;
    vkAllocateDescriptorSets(dev, &dai, &set);
    // The layout named here must be the one src is in when it is sampled; the second barrier
    // recorded below puts it there.
    VkDescriptorImageInfo ii = {sampler, src.v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorBufferInfo bi = {consts.b, 0, 48};
    VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    w[0].dstSet = set;
    w[0].dstBinding = 0;
    w[0].descriptorCount = 1;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[0].pImageInfo = &ii;
    w[1].dstSet = set;
    w[1].dstBinding = 1;
    w[1].descriptorCount = 1;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[1].pBufferInfo = &bi;
    vkUpdateDescriptorSets(dev, 2, w, 0, 0);

    VkAttachmentDescription ad = {};
    ad.format = VK_FORMAT_B8G8R8A8_UNORM;
    ad.samples = VK_SAMPLE_COUNT_1_BIT;
    // Cleared at the start and stored at the end. The render pass moves dst from UNDEFINED to
    // COLOR_ATTACHMENT for drawing and leaves it in TRANSFER_SRC, which is the layout the copy
    // after the pass names.
    ad.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    ad.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    ad.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ad.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ar = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sd = {};
    sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sd.colorAttachmentCount = 1;
    sd.pColorAttachments = &ar;
    VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rpi.attachmentCount = 1;
    rpi.pAttachments = &ad;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sd;
    VkRenderPass rp;
    vkCreateRenderPass(dev, &rpi, 0, &rp);
    VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fbi.renderPass = rp;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &dst.v;
    fbi.width = ow;
    fbi.height = oh;
    fbi.layers = 1;
    VkFramebuffer fb;
    vkCreateFramebuffer(dev, &fbi, 0, &fb);

    VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &dsl;
    VkPipelineLayout pl;
    vkCreatePipelineLayout(dev, &pli, 0, &pl);
    VkPipelineShaderStageCreateInfo st[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                             {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = vs;
    st[0].pName = "main";
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = fs;
    st[1].pName = "main";
    // No vertex buffers or attributes, so the vertex shader must produce its positions from
    // built-in inputs; four strip vertices form the quad.
    VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Viewport and scissor are fixed at the output size, with no dynamic state, so each output
    // pixel gets exactly one fragment.
    VkViewport vp = {0, 0, (float)ow, (float)oh, 0, 1};
    VkRect2D sc = {{0, 0}, {ow, oh}};
    VkPipelineViewportStateCreateInfo vps = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vps.viewportCount = 1;
    vps.pViewports = &vp;
    vps.scissorCount = 1;
    vps.pScissors = &sc;
    VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Blending stays off, and mask 0xF writes all four channels, so the shader's alpha reaches the
    // output as well.
    VkPipelineColorBlendAttachmentState cba = {};
    cba.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    VkGraphicsPipelineCreateInfo gpi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gpi.stageCount = 2;
    gpi.pStages = st;
    gpi.pVertexInputState = &vi;
    gpi.pInputAssemblyState = &ia;
    gpi.pViewportState = &vps;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pColorBlendState = &cb;
    gpi.layout = pl;
    gpi.renderPass = rp;
    VkPipeline pipe;
    // A pipeline the driver rejects gives an empty result.
    if (vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpi, 0, &pipe) != VK_SUCCESS)
        return out;

    VkCommandBufferAllocateInfo cai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer cmd;
    vkAllocateCommandBuffers(dev, &cai, &cmd);
    VkCommandBufferBeginInfo bbi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cmd, &bbi);
    // Coming from UNDEFINED discards any prior contents, which is harmless since the copy
    // overwrites the whole image.
    barrier(cmd, src.i, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT);
    // Zero row length and height mean tightly packed rows of iw pixels, matching input.
    VkBufferImageCopy up = {};
    up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    up.imageExtent = {iw, ih, 1};
    vkCmdCopyBufferToImage(cmd, staging.b, src.i, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &up);
    barrier(cmd, src.i, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
    // Clears to all zero, alpha included, before the quad is drawn.
    VkClearValue clear = {};
    VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rbi.renderPass = rp;
    rbi.framebuffer = fb;
    rbi.renderArea = sc;
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pl, 0, 1, &set, 0, 0);
    // Four vertices and one instance: the full-screen strip.
    vkCmdDraw(cmd, 4, 1, 0, 0);
    vkCmdEndRenderPass(cmd);
    VkBufferImageCopy down = {};
    down.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    down.imageExtent = {ow, oh, 1};
    // No barrier is recorded before this copy; dst is already in TRANSFER_SRC through the render
    // pass's final layout.
    vkCmdCopyImageToBuffer(cmd, dst.i, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.b, 1, &down);
    vkEndCommandBuffer(cmd);
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE);
    // Waiting for the queue to go idle means the readback buffer is complete before it is mapped,
    // so no fence is needed.
    vkQueueWaitIdle(queue);
    out.resize((size_t)ow * oh);
    vkMapMemory(dev, readback.m, 0, VK_WHOLE_SIZE, 0, &p);
    // Rows arrive tightly packed, so the buffer copies straight into ow*oh row-major pixels.
    memcpy(out.data(), p, out.size() * 4);
    vkUnmapMemory(dev, readback.m);

    // Only per-pass objects are destroyed here; the device, queue and command pool stay for the
    // next call.
    vkDestroyPipeline(dev, pipe, 0);
    vkDestroyPipelineLayout(dev, pl, 0);
    vkDestroyFramebuffer(dev, fb, 0);
    vkDestroyRenderPass(dev, rp, 0);
    vkDestroyDescriptorPool(dev, dpool, 0);
    vkDestroyDescriptorSetLayout(dev, dsl, 0);
    vkDestroySampler(dev, sampler, 0);
    for (image *im : {&src, &dst}) {
        vkDestroyImageView(dev, im->v, 0);
        vkDestroyImage(dev, im->i, 0);
        vkFreeMemory(dev, im->m, 0);
    }
    for (buffer *b : {&staging, &readback, &consts}) {
        vkDestroyBuffer(dev, b->b, 0);
        vkFreeMemory(dev, b->m, 0);
    }
    // The command buffer goes back to the shared pool created in vk_open.
    vkFreeCommandBuffers(dev, pool, 1, &cmd);
    vkDestroyShaderModule(dev, vs, 0);
    vkDestroyShaderModule(dev, fs, 0);
    return out;
}
