// The main window as a person sees and uses it: its controls and their grid, the faders and
// "EQ flat", the equalizer lamp and the compressor switches, and stop while nothing runs.
#include "AppTestSupport.h"

#include <QMenuBar>

namespace vantrel::test {
namespace {

// SetUp selects the virtual devices before start() opens the window, so every test below runs
// against them.
class MainWindow : public ProgramWindowTest {
protected:
    void SetUp() override {
        useVirtualDevices();
        start();
    }
    // Faders are numbered from 1 while the chain's filter bands are indexed from 0, so fader 5
    // reads Band(4).
    float bandGain(int band) { return form().Chain().EQStereo.Filters().Band(band - 1)->GetGain(); }
};

TEST_F(MainWindow, ShowsTheConsoleAtItsFixedSizeWithEveryControl) {
    EXPECT_EQ(form().windowTitle(), "Sonavel");
    EXPECT_EQ(form().size(), QSize(TForm1::DesignWidth, TForm1::DesignHeight));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form().minimumSize(), form().maximumSize()) << "fixed size";
    EXPECT_TRUE(form().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form().windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(control<QLabel>("lbl_onair")->text(), "ON AIR");
    EXPECT_EQ(control("btn_stop")->toolTip(), "Stop");
    EXPECT_EQ(control<TLedLabel>("led_eq")->caption(), "EQ ON");
    EXPECT_EQ(control<TLedLabel>("led_preset")->toolTip(), "Click here to load or save EQ Presets");
    EXPECT_EQ(control<QCheckBox>("cbAutoEQ")->text(), "AUTO CORRECT ");
    EXPECT_EQ(control<QCheckBox>("cb_comp")->text(), "Activate Compressor / Limiter");
    EXPECT_EQ(control<QAbstractButton>("btn_eqFlat")->text(), "EQ flat");
    EXPECT_EQ(control<QAbstractButton>("btn_config")->text(), "Config");
    QStringList menus;
    // Menu texts keep their ampersands, which mark the mnemonic letters, so the expected list
    // includes them.
    for (QAction* menu : form().menuBar()->actions())
        menus << menu->text();
    EXPECT_EQ(menus, QStringList({"&Data", "&Settings", "S&oundcard", "&Info"}));
}

// Each fader, its value and its frequency share one column; no text is cut off; the meters'
// room at both edges is wide enough for two peak bars, two averaged bars and a scale.
TEST_F(MainWindow, FadersAndTheirLabelsShareOneGridAndNothingIsClipped) {
    // Centres are mapped into the form's coordinates because labels and sliders may sit in
    // different parents; their local centres would be measured from unrelated origins.
    const auto centreX = [&](QWidget* widget) {
        return widget->mapTo(&form(), widget->rect().center()).x();
    };
    int previous = -1;
    for (int band = 1; band <= EQBandCount; ++band) {
        QLabel* frequency = form().FrequencyLabel(band);
        QLabel* value = form().ValueLabel(band);
        EXPECT_EQ(centreX(frequency), centreX(form().Slider(band))) << band;
        EXPECT_EQ(centreX(value), centreX(form().Slider(band))) << band;
        // previous starts at -1 so the first column always passes; each later value label must lie
        // strictly right of the one before it.
        EXPECT_GT(centreX(value), previous) << "columns run left to right";
        previous = centreX(value);
        for (QLabel* label : {frequency, value}) {
            const QFontMetrics metrics(label->font());
            // Value labels are measured with "-12" rather than their current text, so a label that
            // fits "0" now but would clip a negative two-digit value still fails.
            EXPECT_LE(metrics.horizontalAdvance(label == value ? "-12" : label->text()),
                      label->width())
                << label->objectName().toStdString();
            EXPECT_GE(label->height(), metrics.height()) << label->objectName().toStdString();
        }
        // The slider's top-left, mapped into the form, plus its size gives its rectangle in form
        // coordinates, and that rectangle must lie wholly inside the window.
        EXPECT_TRUE(form().rect().contains(
            QRect(form().Slider(band)->mapTo(&form(), QPoint()), form().Slider(band)->size())));
    }
    for (const char* side : {"InputMeters", "OutputMeters"})
        EXPECT_GE(control(side)->width(), 2 * 14 + 2 * 8 + 28) << side;
    // Frequency labels are padded with leading spaces to five characters: 25 becomes "   25",
    // while 10024 needs no padding.
    EXPECT_EQ(form().FrequencyLabel(2)->text(), "   25");
    EXPECT_EQ(form().FrequencyLabel(18)->text(), " 1002");
    EXPECT_EQ(form().FrequencyLabel(28)->text(), "10024");
}

TEST_F(MainWindow, AClickedFaderSetsItsBandAndItsValueLabel) {
    // EQ flat first puts every band at 0, so the values checked below come only from these clicks.
    control<QAbstractButton>("btn_eqFlat")->click();
    clickFader(5, 6);
    EXPECT_EQ(form().Slider(5)->value(), 6);
    EXPECT_EQ(form().ValueLabel(5)->text(), "6");
    EXPECT_FLOAT_EQ(bandGain(5), 6.0f);
    clickFader(7, -12);
    EXPECT_EQ(form().ValueLabel(7)->text(), "-12");
    EXPECT_FLOAT_EQ(bandGain(7), -12.0f);

    form().Slider(9)->setFocus();
    QTest::keyClick(form().Slider(9), Qt::Key_Up);
    QTest::keyClick(form().Slider(9), Qt::Key_PageUp);
    // Slider 9 was flattened to 0 above: Up adds one step and PageUp one page, so 0 + 1 + 3 = 4.
    EXPECT_EQ(form().ValueLabel(9)->text(), "4") << "one step, then one page of 3 dB";
}

TEST_F(MainWindow, EqFlatSetsEveryFaderLabelAndBandToZero) {
    // Every third band from 1 is moved, to +9 when its number is even and -9 when odd: band 1 goes
    // to -9, band 4 to +9, band 7 to -9, so both directions are flattened.
    for (int band = 1; band <= EQBandCount; band += 3)
        clickFader(band, band % 2 == 0 ? 9 : -9);
    click(control("btn_eqFlat"));
    for (int band = 1; band <= EQBandCount; ++band) {
        EXPECT_EQ(form().Slider(band)->value(), 0) << band;
        EXPECT_EQ(form().ValueLabel(band)->text(), "0") << band;
        EXPECT_FLOAT_EQ(bandGain(band), 0.0f) << band;
    }
    // Band(15) is fader 16; its edge frequencies are checked after flattening to show that EQ flat
    // changes only the gains.
    const TMMEQFilter* band16 = form().Chain().EQStereo.Filters().Band(15);
    EXPECT_FLOAT_EQ(band16->GetF1(), 598.0f);
    EXPECT_FLOAT_EQ(band16->GetF2(), 668.0f);
}

// The lamp switches the equalizer and the compressor together, whatever the box said before.
TEST_F(MainWindow, TheEqualizerLampSwitchesEqualizerAndCompressorTogether) {
    OnAirChain& chain = form().Chain();
    auto* lamp = control<TLedLabel>("led_eq");
    auto* compressor = control<QCheckBox>("cb_comp");
    auto* scan = control<QTimer>("TimScan");
    for (const bool boxBefore : {true, false}) {
        SCOPED_TRACE(boxBefore ? "box ticked" : "box clear");
        // The box is set again before each click, so the lamp's result cannot be a leftover of the
        // previous click.
        compressor->setChecked(boxBefore);
        click(lamp);
        EXPECT_EQ(lamp->caption(), "EQ OFF");
        EXPECT_FALSE(chain.IsEqualizerOn());
        EXPECT_FALSE(compressor->isChecked());
        EXPECT_FALSE(chain.DSPPlugin.GetEnabled());
        // The scan timer follows the lamp: it is stopped with the equalizer off and active again
        // once the lamp is back on.
        EXPECT_FALSE(scan->isActive());
        compressor->setChecked(boxBefore);
        click(lamp);
        EXPECT_EQ(lamp->caption(), "EQ ON");
        EXPECT_TRUE(chain.IsEqualizerOn());
        EXPECT_TRUE(compressor->isChecked());
        EXPECT_TRUE(chain.DSPPlugin.GetEnabled());
        EXPECT_TRUE(scan->isActive());
    }
}

// "Config" starts the compressor afresh, shows its window again and leaves it as its box says.
TEST_F(MainWindow, ConfigRestartsTheCompressorAsItsBoxSays) {
    OnAirChain& chain = form().Chain();
    auto* compressor = control<QCheckBox>("cb_comp");
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "box ticked" : "box clear");
        // Each click toggles the box, and the assert shows that it starts ticked, so the first
        // pass tests a clear box and the second a ticked one.
        click(compressor);
        ASSERT_EQ(compressor->isChecked(), ticked);
        // Any compressor window left open is hidden first, so a visible one afterwards can only
        // come from Config.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowTitle() == "Compressor / Limiter")
                window->hide();
        click(control("btn_config"));
        EXPECT_TRUE(chain.DSPPlugin.ModuleInitialized());
        EXPECT_EQ(chain.DSPPlugin.GetEnabled(), ticked);
        bool shown = false;
        for (QWidget* window : QApplication::topLevelWidgets())
            shown |= window->windowTitle() == "Compressor / Limiter" && window->isVisible();
        EXPECT_TRUE(shown);
    }
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(MainWindow, StopWhileIdleChangesOnlyButtonsColourAndScanTimer) {
    auto* play = control<TTransportButton>("btn_play");
    auto* stop = control<TTransportButton>("btn_stop");
    auto* scan = control<QTimer>("TimScan");
    // The scan timer is started by hand so that Stop can be seen to stop it.
    scan->start();
    click(stop);
    EXPECT_FALSE(play->isEngaged());
    EXPECT_FALSE(stop->isEngaged());
    EXPECT_EQ(onAirColour(), QColor(Qt::black));
    EXPECT_FALSE(scan->isActive());
    // Stop opens neither device when nothing was playing, and the chain keeps its designed shape.
    EXPECT_FALSE(form().Chain().MMWaveIn1.IsDeviceOpen());
    EXPECT_FALSE(form().Chain().MMWaveOut1.IsDeviceOpen());
    EXPECT_EQ(form().Chain().Shape(), ChainShape::Designed) << "nothing was linked";
    EXPECT_TRUE(boxes.texts().empty());
}

} // namespace
} // namespace vantrel::test
