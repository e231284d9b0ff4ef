#pragma once

#include <QtGlobal>

// Qt Quick puts small pictures (the controls' images, icons) into one shared texture atlas
// sized after the screen, rounded up to powers of two: 8 MiB and more for a handful of icons
// under a software renderer, where textures live in the program's own memory. 512 × 512
// (1 MiB) holds every picture the views draw with room to spare; larger pictures get their
// own texture as before. Must run before the first window; a size set in the environment wins.
inline void boundTextureAtlas() {
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, "512");
        }
    }
}
