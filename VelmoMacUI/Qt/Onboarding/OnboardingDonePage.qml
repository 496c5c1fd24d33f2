import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The last step: three tips for the phone, and where the app lives.
ColumnLayout {
    id: page

    required property OnboardingFace face

    spacing: 14

    OnboardingPageTitle {
        objectName: "pageTitle"
        text: Texts.text("onboarding.doneTitle")
    }
    Repeater {
        model: page.face.tips
        OnboardingLabel {
            required property var modelData
            objectName: "tip"
            symbol: modelData.symbol
            text: modelData.text
            symbolColor: Theme.accent
            symbolBox: 22
            spacing: 10
        }
    }
    Item { Layout.fillHeight: true }
    OnboardingLabel {
        symbol: "menubar.arrow.up.rectangle"
        text: Texts.text("onboarding.menuBarHint")
        color: Theme.secondary
    }
}
