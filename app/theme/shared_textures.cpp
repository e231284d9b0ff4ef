#include "theme/shared_textures.h"

#include <QHash>
#include <QMutex>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <algorithm>

namespace shared_textures {

namespace {

class Cache {
public:
    std::shared_ptr<Texture> find(QQuickWindow* window, const QByteArray& key) {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_textures.constFind({window, key});
        return found == m_textures.cend() ? nullptr : found->lock();
    }
    void insert(QQuickWindow* window, const QByteArray& key,
                const std::shared_ptr<Texture>& texture) {
        const QMutexLocker lock(&m_mutex);
        // Entries whose texture has gone are dropped on the way.
        m_textures.removeIf([](const auto& entry) { return entry.value().expired(); });
        m_textures.insert({window, key}, texture);
    }
    int liveCount() {
        const QMutexLocker lock(&m_mutex);
        return int(std::count_if(m_textures.cbegin(), m_textures.cend(),
                                 [](const auto& texture) { return !texture.expired(); }));
    }

private:
    QMutex m_mutex; // the render threads of several windows
    QHash<std::pair<QQuickWindow*, QByteArray>, std::weak_ptr<Texture>> m_textures;
};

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
    texture->texture.reset(window->createTextureFromImage(
        picture.image, picture.opaque ? QQuickWindow::CreateTextureOptions()
                                      : QQuickWindow::TextureHasAlphaChannel));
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
    m_image->setOwnsTexture(false);
    m_image->setFiltering(QSGTexture::Linear);
    appendChildNode(m_image);
}

Node::~Node() {
    // The image node goes before the texture it draws.
    delete m_image;
}

void Node::show(const std::shared_ptr<Texture>& texture, QSizeF scale) {
    if (m_texture != texture) {
        m_image->setTexture(texture->texture.get());
        m_texture = texture;
    }
    m_image->setRect(QRectF(-texture->itemOrigin.x() * scale.width(),
                            -texture->itemOrigin.y() * scale.height(),
                            texture->logicalSize.width() * scale.width(),
                            texture->logicalSize.height() * scale.height()));
    m_image->setSourceRect(QRectF(QPointF(), texture->texture->textureSize()));
}

} // namespace shared_textures
