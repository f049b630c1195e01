// View models of the settings page, the recovery prompt and local data.

export interface SettingsOptionView {
  readonly value: string | boolean;
  readonly label: string;
}

export interface SettingsControlView {
  readonly id: string;
  readonly label: string;
  readonly kind: 'select' | 'checkbox';
  /** The saveGlobalSettings argument this control fills. */
  readonly arg: string;
  readonly value: string | boolean;
  readonly options?: readonly SettingsOptionView[];
}

export interface SettingsView {
  readonly controls: readonly SettingsControlView[];
  readonly saveButton: { readonly id: string; readonly label: string; readonly op: string };
}

export interface RecoveryPromptView {
  readonly visible: boolean;
  readonly title?: string;
  readonly text?: string;
}

export interface ExportResult {
  readonly fileName: string;
  readonly text: string;
  readonly status: string;
}

export interface ImportResult {
  readonly imported: boolean;
  readonly status: string;
}
