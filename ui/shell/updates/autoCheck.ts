// The "Auto-check on Launch" switch: on unless the stored text is "false";
// absent or unreadable counts as on.
import { invoke } from '../../platform/bridge'

export const AUTO_CHECK_KEY = 'auto_check_updates'

export async function readAutoCheck(): Promise<boolean> {
  try {
    return (await invoke<string | null>('get_setting', { key: AUTO_CHECK_KEY })) !== 'false'
  } catch {
    return true
  }
}
