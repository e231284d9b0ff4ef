/*
 * Keeps one table, shared by every window, from a window and a key to a weak reference of an
 * uploaded texture, so that obtain hands back a texture some node still holds and renders and
 * uploads a picture only when none does. Nodes hold the Texture through a shared_ptr, so it lives
 * as long as any node draws it, while the table never keeps it alive. Node draws the whole texture
 * as an image node, and PiecesNode builds two triangles for each piece. Both take their texture
 * through show, and their destructors detach it from the scene-graph objects before their own
 * reference to it goes.
 */
#include "theme/shared_textures.h"

#include <QHash>
#include <QMutex>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QSGTextureMaterial>
#include <algorithm>

namespace shared_textures {

namespace {

class Cache {
public:
    std::shared_ptr<Texture> find(QQuickWindow* window, const QByteArray& key) {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_textures.constFind({window, key});
        // An entry whose texture has already gone locks to null, so it counts as a miss.
        return found == m_textures.cend() ? nullptr : found->lock();
    }
    void insert(QQuickWindow* window, const QByteArray& key,
                const std::shared_ptr<Texture>& texture) {
        const QMutexLocker lock(&m_mutex);
        // Entries whose texture has gone are dropped on the way.
        m_textures.removeIf([](const auto& entry) { return entry.value().expired(); });
        // Replaces any entry already under the same window and key.
        m_textures.insert({window, key}, texture);
    }
    int liveCount() {
        const QMutexLocker lock(&m_mutex);
        return int(std::count_if(m_textures.cbegin(), m_textures.cend(),
                                 [](const auto& texture) { return !texture.expired(); }));
    }

private:
    QMutex m_mutex; // the render threads of several windows
    // Weak references, so the table never keeps a texture alive; the window is part of the key
    // because a texture is made by one window and drawn only there.
    QHash<std::pair<QQuickWindow*, QByteArray>, std::weak_ptr<Texture>> m_textures;
};

// A function-local static, built on first use.
Cache& cache() {
    static Cache instance;
    return instance;
}

} // namespace

std::shared_ptr<Texture> obtain(QQuickWindow* window, const QByteArray& key,
                                const std::function<Picture()>& render) {
    if (std::shared_ptr<Texture> found = cache().find(window, key)) {
        return found;
    }
    const Picture picture = render();
    auto texture = std::make_shared<Texture>();
    // Small pictures (icons, avatars, small shadows) share the window's texture atlas, so that
    // items drawing different ones still batch together.
    QQuickWindow::CreateTextureOptions options = QQuickWindow::TextureCanUseAtlas;
    if (!picture.opaque) {
        options |= QQuickWindow::TextureHasAlphaChannel;
    }
    texture->texture.reset(window->createTextureFromImage(picture.image, options));
    // The size in logical pixels: a 48×48 image with a device pixel ratio of 2 gives 24×24.
    texture->logicalSize = QSizeF(picture.image.size()) / picture.image.devicePixelRatio();
    texture->itemOrigin = picture.itemOrigin;
    cache().insert(window, key, texture);
    return texture;
}

int liveCount() {
    return cache().liveCount();
}

Node::Node(QQuickWindow* window)
    : m_image(window->createImageNode()) {
    // The Texture's unique_ptr owns the QSGTexture, and other nodes may draw the same one, so this
    // node must not delete it.
    m_image->setOwnsTexture(false);
    m_image->setFiltering(QSGTexture::Linear);
    appendChildNode(m_image);
}

// Deleting here, in the body, removes the image node before m_texture is released, because members
// are destroyed only after the body runs.
Node::~Node() {
    // The image node goes before the texture it draws.
    delete m_image;
}

void Node::show(const std::shared_ptr<Texture>& texture, QSizeF scale) {
    // Only a different Texture object is set again; the same one keeps its binding and only has
    // its rectangle recomputed.
    if (m_texture != texture) {
        m_image->setTexture(texture->texture.get());
        m_texture = texture;
    }
    // With itemOrigin (6, 4), a logical size of 36×32 and scale (1, 1) the rect is (-6, -4, 36,
    // 32), so the item's origin lands at (0, 0); a scale multiplies both the offset and the size.
    m_image->setRect(QRectF(-texture->itemOrigin.x() * scale.width(),
                            -texture->itemOrigin.y() * scale.height(),
                            texture->logicalSize.width() * scale.width(),
                            texture->logicalSize.height() * scale.height()));
    // Source rectangle in texture pixels, covering the whole texture.
    m_image->setSourceRect(QRectF(QPointF(), texture->texture->textureSize()));
}

PiecesNode::PiecesNode() {
    // Starts with no vertices; show allocates them.
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    setGeometry(geometry);
    // The material draws at any opacity; the opaque one, which the renderer takes at full
    // opacity, draws an opaque texture without blending.
    auto* material = new QSGTextureMaterial;
    material->setFiltering(QSGTexture::Linear);
    auto* opaqueMaterial = new QSGOpaqueTextureMaterial;
    opaqueMaterial->setFiltering(QSGTexture::Linear);
    setMaterial(material);
    setOpaqueMaterial(opaqueMaterial);
    setFlags(OwnsGeometry | OwnsMaterial | OwnsOpaqueMaterial);
}

// m_texture is released after this body but before the base destructor deletes the owned
// materials, so the materials must drop their pointer first.
PiecesNode::~PiecesNode() {
    // The materials forget the texture before it goes.
    static_cast<QSGTextureMaterial*>(material())->setTexture(nullptr);
    static_cast<QSGOpaqueTextureMaterial*>(opaqueMaterial())->setTexture(nullptr);
}

void PiecesNode::show(const std::shared_ptr<Texture>& texture, const QList<Piece>& pieces) {
    if (m_texture != texture) {
        static_cast<QSGTextureMaterial*>(material())->setTexture(texture->texture.get());
        static_cast<QSGOpaqueTextureMaterial*>(opaqueMaterial())
            ->setTexture(texture->texture.get());
        // The renderer has to learn of the new texture before it batches this node again.
        markDirty(DirtyMaterial);
        m_texture = texture;
    }
    const QSizeF picture = texture->logicalSize;
    // Where the picture lies in the texture (a part of it when the picture is in the atlas).
    const QRectF within = texture->texture->normalizedTextureSubRect();
    QSGGeometry* geometry = this->geometry();
    // Six vertices per piece, two triangles with no index buffer; an empty list leaves no vertices
    // and draws nothing.
    geometry->allocate(int(pieces.size()) * 6);
    QSGGeometry::TexturedPoint2D* vertex = geometry->vertexDataAsTexturedPoint2D();
    for (const Piece& piece : pieces) {
        const QRectF& t = piece.target;
        // Maps logical pixels into the texture's normalized sub-rectangle: with within (0.5, 0.25,
        // 0.25, 0.25) and a 40-wide picture, source x 10 gives 0.5 + 0.25 × 10 / 40 = 0.5625.
        const QRectF s(within.x() + within.width() * piece.source.x() / picture.width(),
                       within.y() + within.height() * piece.source.y() / picture.height(),
                       within.width() * piece.source.width() / picture.width(),
                       within.height() * piece.source.height() / picture.height());
        const auto corner = [&](bool right, bool bottom) {
            (vertex++)->set(
                float(right ? t.right() : t.left()), float(bottom ? t.bottom() : t.top()),
                float(right ? s.right() : s.left()), float(bottom ? s.bottom() : s.top()));
        };
        // Top left, top right, bottom left, then top right, bottom right, bottom left: the two
        // triangles of the quad.
        corner(false, false);
        corner(true, false);
        corner(false, true);
        corner(true, false);
        corner(true, true);
        corner(false, true);
    }
    markDirty(DirtyGeometry);
}

void PiecesNode::clear() {
    // Keeps the material and m_texture, so a later show with the same texture does not set it
    // again.
    geometry()->allocate(0);
    markDirty(DirtyGeometry);
}

} // namespace shared_textures
