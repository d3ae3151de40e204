// The support report dialog: the shell's report of the last failure, or the page's own
// after its memory check refused a start.
import { invoke } from '../bridge';
import { S, set } from '../store';
import { d } from './context';

export async function openReport(): Promise<void> {
  const id = d().currentPackId;
  if (!id || S.reportLoading) return;
  set({ reportMessage: '', report: null, reportLoading: true, dialog: 'report' });
  try {
    set({
      report: S.memoryFailure && S.snapshot
        ? { launcherVersion: S.snapshot.version, stage: 'memory', code: 'memory_unavailable' }
        : await invoke('support_snapshot', { serverId: id }),
    });
  } catch {
    set({ reportMessage: 'Не удалось подготовить отчёт.' });
  }
  set({ reportLoading: false });
}

export const reportText = (report: unknown): string => JSON.stringify(report, null, 2);

export async function copyReport(area: HTMLTextAreaElement | null): Promise<void> {
  try {
    await navigator.clipboard.writeText(reportText(S.report));
    set({ reportMessage: 'Отчёт скопирован.' });
  } catch {
    area?.focus();
    area?.select();
    set({ reportMessage: 'Отчёт выделен. Нажми Ctrl+C, чтобы скопировать.' });
  }
}
