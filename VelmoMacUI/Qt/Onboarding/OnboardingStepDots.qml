import QtQuick
import Velmo.UI

// One capsule per step: the current one wide, it and those before it in the accent colour, those
// after it faint. Read aloud as the current step's label alone.
Row {
    id: dots

    property int step: 0
    property int count: 5
    property string label

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Repeater {
        model: dots.count
        Rectangle {
            objectName: "stepDot"
            required property int index
            width: index === dots.step ? 22 : 8
            height: 8
            radius: 4
            color: index <= dots.step ? Theme.accent
                                      : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
            Accessible.ignored: true
        }
    }
}
