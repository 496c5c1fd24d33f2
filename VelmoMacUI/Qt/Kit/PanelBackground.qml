import QtQuick
import Velmo.UI

// The panel's backdrop: on the material the window colour at 0.92 in a translucent window
// (nothing here blurs what lies behind), on the opaque surface the window colour.
Rectangle {
    color: Theme.panel
}
