import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Brelo

// A person's round picture: the image at `avatarUrl` clipped to the circle, or the initial in
// white on the person's colour when there is no address or the image cannot be loaded.
Rectangle {
    id: circle

    property string initial: "?"
    property string avatarUrl: ""
    property int letterSize: 12

    radius: width / 2
    color: BreloColors.indigo

    Label {
        objectName: "initialLabel"
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        text: circle.initial
        color: "white"
        font.pixelSize: circle.letterSize
        font.weight: Font.Bold
    }
    Image {
        id: picture
        anchors.fill: parent
        visible: false
        source: circle.avatarUrl
        sourceSize.width: circle.width * 2
        sourceSize.height: circle.height * 2
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    OpacityMask {
        anchors.fill: parent
        visible: picture.status === Image.Ready
        source: picture
        maskSource: Rectangle {
            width: circle.width
            height: circle.height
            radius: circle.width / 2
            visible: false
        }
    }
}
