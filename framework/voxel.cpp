// Voxel maps: a block of bytes seen as a stack of 8-bit layer bitmaps.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"
#include "framework/model.h"

namespace {

// The voxel block must fit the allocator's largest block. Layer records (with their row tables)
// cost 8 bytes a row, which for thin layers outweighs the voxels themselves; their total is held
// to 64 MB (a 256 x 256 x 256 map needs 0.5 MB), so that a small file cannot demand millions of them.
constexpr uint64_t kMaxBytes = 0x3FFFFFF0;
constexpr uint64_t kMaxLayerRecordBytes = 0x4000000;

// One record is a single allocation: the bitmap header followed directly by one row pointer per
// line, so freeing the record also frees its row table.
uint64_t layer_record_bytes(int height) { return sizeof(vemo_bitmap) + uint64_t(height) * sizeof(uint8_t *); }

uint64_t layer_bytes(const vemo_voxmap *m) { return uint64_t(m->width) * uint64_t(m->height); }

void whole_clip(vemo_bitmap *layer) {
    layer->clip_x0 = 0;
    layer->clip_x1 = layer->width;
    layer->clip_y0 = 0;
    layer->clip_y1 = layer->height;
}

// The box is always inside the map, so a point inside it is a valid voxel.
void set_clipped(vemo_voxmap *m, int64_t x, int64_t y, int64_t z, int value) {
    // The test runs on the 64-bit coordinates, before the casts to unsigned below, so a negative
    // or far-off position is dropped and never becomes an index. Upper bounds are exclusive.
    if (x >= m->clip_x0 && x < m->clip_x1 && y >= m->clip_y0 && y < m->clip_y1 && z >= m->clip_z0 &&
        z < m->clip_z1)
        m->voxels[(uint64_t(z) * uint64_t(m->height) + uint64_t(y)) * uint64_t(m->width) + uint64_t(x)] =
            uint8_t(value);
}

using layer_copy_fn = void (*)(vemo_bitmap *, vemo_bitmap *, int, int, int, int, int, int);

// Source layer i lands on target layer z + i, and layers outside the target's z clip are skipped.
// With a source of depth 4 at z = -2 and a target clipped to 0..8, only source layers 2 and 3 are
// copied, onto layers 0 and 1. The clip bounds lie within the target's depth, so tz is a valid
// index.
void copy_layers(const vemo_voxmap *src, vemo_voxmap *dst, int x, int y, int z, layer_copy_fn copy) {
    if (!src || !dst || src->depth < 1) return;
    if (int64_t(z) < int64_t(dst->clip_z0) - src->depth || z >= dst->clip_z1) return;
    for (int i = 0; i < src->depth; i++) {
        const int64_t tz = int64_t(z) + i;
        if (tz < dst->clip_z0 || tz >= dst->clip_z1) continue;
        vemo_bitmap *from = src->layers[i];
        copy(from, dst->layers[tz], 0, 0, x, y, from->width, from->height);
    }
}

} // namespace

vemo_voxmap *vemo_create_voxmap(int width, int height, int depth) {
    if (width < 1 || height < 1 || depth < 0) return nullptr;
    const uint64_t slice = uint64_t(width) * uint64_t(height);
    if (slice * uint64_t(depth) > kMaxBytes) return nullptr;
    if (layer_record_bytes(height) * uint64_t(depth) > kMaxLayerRecordBytes) return nullptr;

    // The table of layer pointers shares this block, right behind the map record, and is therefore
    // released with it.
    auto *m = static_cast<vemo_voxmap *>(vemo_malloc(sizeof(vemo_voxmap) + size_t(depth) * sizeof(vemo_bitmap *)));
    if (!m) return nullptr;
    m->voxels = static_cast<uint8_t *>(vemo_malloc(size_t(slice * uint64_t(depth))));
    if (!m->voxels) {
        vemo_free(m);
        return nullptr;
    }
    m->width = width;
    m->height = height;
    m->depth = depth;
    m->layers = reinterpret_cast<vemo_bitmap **>(m + 1);
    m->flags = 0;
    for (int z = 0; z < depth; z++) {
        auto *layer = static_cast<vemo_bitmap *>(vemo_malloc(size_t(layer_record_bytes(height))));
        // Within the limits checked above a record is always had (host failure is fatal).
        layer->width = width;
        layer->height = height;
        layer->bits_per_pixel = 8;
        // A layer owns no pixels: it points into the map's voxel block, so bitmap drawing on a
        // layer changes the voxels themselves. In a 4 x 3 map, layer 2 starts at byte 24.
        layer->pixels = m->voxels + uint64_t(z) * slice;
        layer->rows = reinterpret_cast<uint8_t **>(layer + 1);
        for (int y = 0; y < height; y++)
            layer->rows[y] = layer->pixels + uint64_t(y) * uint64_t(width);
        layer->flags = 0;
        whole_clip(layer);
        m->layers[z] = layer; // the block came zeroed, so the layer is already clear
    }
    m->clip_x0 = 0;
    m->clip_x1 = width;
    m->clip_y0 = 0;
    m->clip_y1 = height;
    m->clip_z0 = 0;
    m->clip_z1 = depth;
    vemo_items_created++;
    return m;
}

// The layer records must go before the map, because the pointer table that finds them lies in the
// map's own block.
void vemo_destroy_voxmap(vemo_voxmap *map) {
    if (!map) return;
    vemo_free(map->voxels);
    for (int z = 0; z < map->depth; z++)
        vemo_free(map->layers[z]);
    vemo_free(map);
    vemo_items_created--;
}

// Clears every voxel regardless of the clip box.
void vemo_clear_voxmap(vemo_voxmap *map) {
    if (map) std::memset(map->voxels, 0, size_t(layer_bytes(map) * uint64_t(map->depth)));
}

// A position outside the clip box is ignored, and only the low 8 bits of value are stored.
void vemo_putvoxel(vemo_voxmap *map, int x, int y, int z, int value) {
    if (map) set_clipped(map, x, y, z, value);
}

// Reads are bounded by the map's size, not by its clip box. The 0 returned outside the map looks
// the same as a stored 0.
int vemo_getvoxel(const vemo_voxmap *map, int x, int y, int z) {
    if (!map || x < 0 || y < 0 || z < 0 || x >= map->width || y >= map->height || z >= map->depth) return 0;
    return map->voxels[(uint64_t(z) * uint64_t(map->height) + uint64_t(y)) * uint64_t(map->width) + uint64_t(x)];
}

// The box is kept twice and both copies must agree: the map's is used for single voxels, lines and
// the z range, the layers' for bitmap calls on a layer. Upper bounds are exclusive.
void vemo_set_voxmap_clip(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1) {
    if (!map) return;
    map->clip_x0 = std::max(x0, 0);
    map->clip_y0 = std::max(y0, 0);
    map->clip_z0 = std::max(z0, 0);
    map->clip_x1 = std::min(x1, map->width);
    map->clip_y1 = std::min(y1, map->height);
    map->clip_z1 = std::min(z1, map->depth);
    for (int z = 0; z < map->depth; z++) {
        vemo_bitmap *layer = map->layers[z];
        if (z >= z0 && z < z1) {
            layer->clip_x0 = std::max(x0, 0);
            layer->clip_x1 = std::min(x1, layer->width);
            layer->clip_y0 = std::max(y0, 0);
            layer->clip_y1 = std::min(y1, layer->height);
        } else {
            // An empty clip shuts this layer to clipped bitmap drawing, matching the map's z
            // range.
            layer->clip_x0 = layer->clip_x1 = layer->clip_y0 = layer->clip_y1 = 0;
        }
    }
}

void vemo_reset_voxmap_clip(vemo_voxmap *map) {
    if (!map) return;
    map->clip_x0 = 0;
    map->clip_x1 = map->width;
    map->clip_y0 = 0;
    map->clip_y1 = map->height;
    map->clip_z0 = 0;
    map->clip_z1 = map->depth;
    for (int z = 0; z < map->depth; z++)
        whole_clip(map->layers[z]);
}

// Both z ends are included, in either order: z0 = 5 and z1 = 2 with a z clip of 0..4 fills layers
// 2 and 3.
void vemo_boxfill(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (!map) return;
    const int from = std::max(std::min(z0, z1), map->clip_z0);
    const int64_t to = std::min<int64_t>(std::max(z0, z1), int64_t(map->clip_z1) - 1);
    for (int64_t z = from; z <= to; z++)
        vemo_rectfill(map->layers[z], x0, y0, x1, y1, value);
}

// Steps along the longest axis in 16.16 fixed point and leaves out the end point. From (0,0,0) to
// (4,2,0) it sets (0,0), (1,0), (2,1) and (3,1) in layer 0.
void vemo_line3d(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (!map) return;
    // 64-bit positions: the same points as 16.16 in 32 bits wherever that does not overflow.
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0, dz = int64_t(z1) - z0;
    // The minimum of 1 avoids a division by zero and lets a line of no length set its one voxel.
    const int64_t n = std::max<int64_t>({std::llabs(dx), std::llabs(dy), std::llabs(dz), 1});
    const int64_t sx = dx * 65536 / n, sy = dy * 65536 / n, sz = dz * 65536 / n;
    int64_t X = int64_t(x0) * 65536, Y = int64_t(y0) * 65536, Z = int64_t(z0) * 65536;
    for (int64_t i = 0; i < n; i++) {
        set_clipped(map, X >> 16, Y >> 16, Z >> 16, value);
        X += sx;
        Y += sy;
        Z += sz;
    }
}

// Lines omit their end point, so each face is drawn as a closed loop in which every corner is the
// start of the next edge. The four z edges can then omit their end at z1, which the second loop
// has already set.
void vemo_box(vemo_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (!map) return;
    for (int z : {z0, z1}) {
        vemo_line3d(map, x0, y0, z, x1, y0, z, value);
        vemo_line3d(map, x1, y0, z, x1, y1, z, value);
        vemo_line3d(map, x1, y1, z, x0, y1, z, value);
        vemo_line3d(map, x0, y1, z, x0, y0, z, value);
    }
    vemo_line3d(map, x0, y0, z0, x0, y0, z1, value);
    vemo_line3d(map, x1, y0, z0, x1, y0, z1, value);
    vemo_line3d(map, x1, y1, z0, x1, y1, z1, value);
    vemo_line3d(map, x0, y1, z0, x0, y1, z1, value);
}

// Shares its layer stepping with vemo_blit_voxmap; only the bitmap call made for each layer
// differs.
void vemo_draw_voxmap(const vemo_voxmap *src, vemo_voxmap *dst, int x, int y, int z) {
    copy_layers(src, dst, x, y, z, vemo_draw_sprite);
}

void vemo_blit_voxmap(const vemo_voxmap *src, vemo_voxmap *dst, int x, int y, int z) {
    copy_layers(src, dst, x, y, z, vemo_blit);
}

void vemo_draw_voxmap_matrix(const vemo_voxmap *, vemo_bitmap *, const vemo_matrix *) {}
