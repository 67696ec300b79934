# Sprite and map bindings: spr and sspr (sprite_spr.rk), map, mget, mset, fget, fset and tline
# (sprite_map.rk), each cart with its own sheet, flags and map, read back from screen memory.
ruma7_cart_test(sprite_spr sprite_spr.rk)
ruma7_cart_test(sprite_map sprite_map.rk)
