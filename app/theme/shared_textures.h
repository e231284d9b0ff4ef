#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSGNode>
#include <QSizeF>
#include <functional>
#include <memory>

class QQuickWindow;
class QSGImageNode;
class QSGTexture;

// Pre-rendered images uploaded once per window and shared by every item that draws the same
// picture (an icon in one colour and size, a list of shadows behind one box): items of a list
// then draw from one texture, in one batch, without a texture or shader of their own.
namespace shared_textures {

// One uploaded image; freed (on the render thread, with the last node that draws it) when no
// item uses it any more.
struct Texture {
    std::unique_ptr<QSGTexture> texture;
    // The image's size in logical pixels, and where the item's origin lies in it.
    QSizeF logicalSize;
    QPointF itemOrigin;
};

// The picture is made by `render` (called on the render thread, only when no item of `window`
// draws `key` yet) as an image whose device pixel ratio is the window's, with `itemOrigin`
// telling where the item's top left corner lies in it.
struct Picture {
    QImage image;
    QPointF itemOrigin;
    // Every pixel opaque: the renderer draws it without blending and skips what lies under it.
    bool opaque = false;
};
[[nodiscard]] std::shared_ptr<Texture> obtain(QQuickWindow* window, const QByteArray& key,
                                              const std::function<Picture()>& render);

// Textures alive now, over every window.
[[nodiscard]] int liveCount();

// A node that draws one shared texture at its place; the node keeps the texture alive.
class Node : public QSGNode {
public:
    explicit Node(QQuickWindow* window);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() override;

    // Draws `texture` with its item's origin at (0, 0), stretched by `scale` (an item a fraction
    // of a pixel off the size the picture was made for).
    void show(const std::shared_ptr<Texture>& texture, QSizeF scale = {1, 1});

private:
    QSGImageNode* m_image = nullptr;
    std::shared_ptr<Texture> m_texture;
};

// A part of an item drawn from a part of a picture: `target` in the item's coordinates,
// `source` in the picture's logical pixels.
struct Piece {
    QRectF target;
    QRectF source;
};

// A node that draws pieces of one shared texture (leaving out what the item knows is hidden),
// at any opacity, and without blending when the texture is opaque. The node keeps the texture
// alive.
class PiecesNode : public QSGGeometryNode {
public:
    PiecesNode();
    PiecesNode(const PiecesNode&) = delete;
    PiecesNode& operator=(const PiecesNode&) = delete;
    ~PiecesNode() override;

    void show(const std::shared_ptr<Texture>& texture, const QList<Piece>& pieces);
    // Draws nothing.
    void clear();

private:
    std::shared_ptr<Texture> m_texture;
};

} // namespace shared_textures
