// The role library as the workspace holds it: the account's overrides record, read at
// mount (and again when the account changes), written back whole after every change,
// and laid over the built-in roles.
import { useCallback, useMemo } from 'react';
import { useScopedRecord } from '../../shell/scopedRecord';
import { mergeRoleOverrides, parseRoleOverrides, patchRoleOverrides, roleOverridesKey, sampleRoles, type LibraryRole } from './roleLibrary';

/** Told when a change could not be stored (a large picture fills the storage). */
export const roleSaveRefusedText = '角色修改未能保存：浏览器存储空间已满，请换用较小的图片。';

export function useRoleLibrary(options: { onSaveRefused?: () => void } = {}) {
  // Written at once after loading, so an unreadable stored value becomes "{}".
  const [roleOverrides, setRoleOverrides] = useScopedRecord(roleOverridesKey, parseRoleOverrides, {
    writeOnLoad: true,
    onWriteRefused: options.onSaveRefused,
  });
  const roles = useMemo(() => mergeRoleOverrides(sampleRoles, roleOverrides), [roleOverrides]);
  const updateRoleOverride = useCallback(
    (roleId: string, patch: Partial<LibraryRole>) => setRoleOverrides((record) => patchRoleOverrides(record, roleId, patch)),
    [setRoleOverrides],
  );
  return { roles, roleOverrides, updateRoleOverride };
}
