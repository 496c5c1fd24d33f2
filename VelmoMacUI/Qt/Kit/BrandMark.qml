import QtQuick

// The product's mark in a square of `size` points, drawn for the screen's pixels.
Image {
    property real size: 40

    width: size
    height: size
    source: "image://velmo/brand"
    sourceSize: Qt.size(size, size)
    smooth: true
    Accessible.ignored: true
}
