import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// What the bordered buttons share: the control size ("small", "regular" or "large") sets the
// title's size, the padding and the corner radius.
T.AbstractButton {
    property string size: "regular"

    readonly property real titleSize: size === "small" ? 11 : 13
    readonly property real cornerRadius: size === "small" ? 5 : size === "large" ? 7 : 6

    font: Theme.font(titleSize, 400)
    leftPadding: size === "small" ? 7 : size === "large" ? 14 : 10
    rightPadding: leftPadding
    topPadding: size === "small" ? 2 : size === "large" ? 6 : 3
    bottomPadding: topPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: text
}
