import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook } from '@testing-library/react';
import { installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';
import { writeProjectJson } from './projectFiles';
import { emptyProjectSnapshot } from './snapshot';
import { resetStorageLocationForTests } from './storageLocation';
import { noteSaveOutcome, resetSaveNotices, saveErrorSentence, saveFailureKind, saveFailureSentences, useSaveNoticeToasts } from './saveNotices';

let bridge: FakeBridge;
let toasts: string[];
const snap = (id: string) => ({ ...emptyProjectSnapshot(), nodes: [{ id, type: 'text', x: 0, y: 0 }] });

beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
  resetSaveNotices();
  bridge = installFakeBridge();
  toasts = [];
  renderHook(() => useSaveNoticeToasts((text: string) => toasts.push(text)));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('failure kinds', () => {
  it.each([
    ['无法写入工程临时文件：No space left on device (os error 28)', 'space'],
    ['无法同步工程临时文件：Disk quota exceeded (os error 122)', 'space'],
    ['无法创建工程临时文件：Permission denied (os error 13)', 'permission'],
    ['无法创建工程目录：Read-only file system (os error 30)', 'permission'],
    ['无法替换旧工程文件：Operation not permitted (os error 1)', 'permission'],
    ['无法完成工程文件替换：Input/output error (os error 5)', 'other'],
    ['工程保存任务异常：task 3 panicked', 'other'],
    ['工程文件 project.json 是一个链接，不会写入：Too many levels of symbolic links (os error 40)', 'link'],
    ['无法完成工程文件替换：Is a directory (os error 21)', 'folder'],
    // The kind is the code at the end, never the words before it.
    ['项目文件夹已不在原处：/data/work/p1 (mivo error folder-gone)', 'gone'],
    ['项目文件夹已不在原处：No such file or directory (os error 2)', 'other'],
    ['工程文件 project.json 不是普通文件，不会读取或写入：命名管道 (mivo error not-a-file)', 'special'],
    ['备份文件 project.json.bak 的位置被一个文件夹占用，无法备份旧工程文件 (mivo error backup-folder)', 'backupFolder'],
    ['无法读取工程文件：x (mivo error something-new)', 'other'],
    [new Error('无法写入工程临时文件：No space left on device (os error 28)'), 'space'],
  ])('%s is %s', (error, kind) => expect(saveFailureKind(error)).toBe(kind));

  it('tells what to do without the OS text or a path', () => {
    const sentence = saveErrorSentence('无法创建工程临时文件：/data/work/p1/.project.json-write-1-2.tmp: Permission denied (os error 13)');
    expect(sentence).toBe(saveFailureSentences.permission);
    for (const text of Object.values(saveFailureSentences)) expect(text).not.toMatch(/os error|\/|[A-Za-z]{3,}/);
  });
});

describe('save notices through the project write', () => {
  it('shows one toast per failing streak, naming what to do', async () => {
    bridge.fail('write_project_file_atomic', '无法写入工程临时文件：No space left on device (os error 28)');
    for (let i = 0; i < 3; i += 1) await expect(writeProjectJson('p1', snap('a'))).rejects.toBeTruthy();
    expect(toasts).toEqual([saveFailureSentences.space]);
    bridge.clearFailures();
    await writeProjectJson('p1', snap('b'));
    bridge.fail('write_project_file_atomic', '无法完成工程文件替换：Input/output error (os error 5)');
    await expect(writeProjectJson('p1', snap('c'))).rejects.toBeTruthy();
    expect(toasts).toEqual([saveFailureSentences.space, saveFailureSentences.other]);
  });

  it('says where an outside version of project.json was kept', async () => {
    await writeProjectJson('p1', snap('mine'));
    const outside = JSON.stringify(snap('theirs'));
    bridge.fs.write(`${localRoot}/p1/project.json`, outside);
    await writeProjectJson('p1', snap('mine2'));
    expect(toasts).toHaveLength(1);
    const name = /「(project\.json\.outside-\d{8}-\d{6}\.json)」/.exec(toasts[0])?.[1];
    expect(name).toBeTruthy();
    expect(bridge.fs.readText(`${localRoot}/p1/${name}`)).toBe(outside);
    expect(JSON.parse(bridge.fs.readText(`${localRoot}/p1/project.json`)).nodes[0].id).toBe('mine2');
    await writeProjectJson('p1', snap('mine3'));
    expect(toasts).toHaveLength(1);
  });

  it('keeps a notice met before the page could show it', () => {
    resetSaveNotices();
    noteSaveOutcome('无法创建工程目录：Read-only file system (os error 30)');
    const later: string[] = [];
    renderHook(() => useSaveNoticeToasts((text: string) => later.push(text)));
    expect(later).toEqual([saveFailureSentences.permission]);
  });
});
