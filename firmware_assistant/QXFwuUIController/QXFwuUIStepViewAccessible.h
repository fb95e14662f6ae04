#pragma once
// The step indicator as a screen reader meets it: a list named "Steps" whose items read each step's name and
// where the update stands with it ("Select Device, done", "Update, current", "Configure, to come"), placed
// where the step is drawn. The painted view has no child widgets, so these items are the only way a screen
// reader learns the steps. The interfaces are Qt's accessibility objects: Qt's cache owns them and the
// list's items go with the list. Main thread only.
//
//     qxFwuInstallStepViewAccessibility();   // once, before the first view is asked for its interface

void qxFwuInstallStepViewAccessibility();
