import QtQuick
import Velmo.UI

// The confirmation of one setup action: its plan in the panel's tile or a sheet's body, Cancel
// and confirm both calls on the model. Connecting the ticked agents shows the connect-many
// sheet instead, in either chrome, its details closed and its middle capped at 440 points, or
// less where the sheet may not be taller than `maxHeight`.
Item {
    id: card

    property SetupFace setup
    property string action
    property string chrome: "panel"
    property bool editsSelection: false
    property real maxHeight: Infinity

    readonly property bool connectsMany: action === SetupViews.connectChecked

    implicitWidth: connectsMany ? sheet.implicitWidth : body.implicitWidth
    implicitHeight: connectsMany ? sheet.implicitHeight : body.implicitHeight

    SetupPlan {
        id: plan
        setup: card.connectsMany ? null : card.setup
        action: card.action
    }

    PlanCard {
        id: body
        visible: !card.connectsMany
        width: card.width
        title: plan.title
        lines: plan.lines
        confirm: plan.confirm
        destructive: plan.destructive
        chrome: card.chrome
        busy: card.setup !== null && card.setup.busy
        onCancelled: card.setup.cancel()
        onConfirmed: card.setup.confirm()
    }

    Loader {
        id: sheet
        active: card.connectsMany
        width: card.width
        sourceComponent: ConnectSheet {
            setup: card.setup
            editsSelection: card.editsSelection
            detailsOpen: false
            scrollCap: 440
            maxHeight: card.maxHeight
        }
    }
}
