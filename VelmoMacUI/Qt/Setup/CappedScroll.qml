import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// A vertical scroll view as tall as its content up to `cap`, scrolling beyond, with its bar in
// the `trailingMargin` kept free beside the content. The content goes in as `content`.
Flickable {
    id: scroll

    property real cap: 340
    property real trailingMargin: 6
    default property alias content: holder.data

    readonly property bool scrolls: holder.implicitHeight > cap

    implicitWidth: holder.implicitWidth + trailingMargin
    implicitHeight: Math.min(holder.implicitHeight, cap)
    contentWidth: width
    contentHeight: holder.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    Column {
        id: holder
        width: scroll.width - scroll.trailingMargin
    }

    T.ScrollBar.vertical: T.ScrollBar {
        objectName: "scrollBar"
        parent: scroll
        x: scroll.width - width
        height: scroll.height
        visible: scroll.scrolls
        policy: T.ScrollBar.AlwaysOn
        implicitWidth: 5
        padding: 0
        contentItem: Rectangle {
            implicitWidth: 5
            radius: 2.5
            color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.55)
        }
    }
}
