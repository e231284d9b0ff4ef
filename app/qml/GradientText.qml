import QtQuick
import Qt5Compat.GraphicalEffects

// A text painted with a horizontal gradient across its width.
Item {
    id: gradientText

    property alias text: label.text
    property alias font: label.font
    property var colors: ["black", "black", "black"]

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        visible: false
    }
    LinearGradient {
        anchors.fill: parent
        source: label
        start: Qt.point(0, 0)
        end: Qt.point(width, 0)
        gradient: Gradient {
            GradientStop { position: 0.0; color: gradientText.colors[0] }
            GradientStop { position: 0.5; color: gradientText.colors[1] }
            GradientStop { position: 1.0; color: gradientText.colors[2] }
        }
    }
}
