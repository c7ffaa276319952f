### Files file manager: messages of the source locale, en-US.
### Variables are data. Callers pass text and numbers as values and never
### build Fluent source text; every translation keeps these variables.

files-time-unknown = unknown time

## Keyboard shortcuts

files-shortcuts-title = Keyboard shortcuts
files-shortcuts-summary = Primary is the Ctrl key, or the Super key where your desktop uses it.
files-shortcuts-primary = Primary+C, X, V copy, cut, paste · Primary+A selects all · Primary+Z undoes
files-shortcuts-navigate = Arrow keys, Home and End move the focus; Shift extends the selection
files-shortcuts-grid = In the grid, Left and Right move between items
files-shortcuts-open = Enter opens the focused item · Backspace goes up one folder
files-shortcuts-location = Primary+L edits the path
files-shortcuts-quick-open = Primary+K or Primary+F finds places and items in this folder · typing in the list jumps to a name
files-shortcuts-new-folder = Primary+Shift+N creates a new folder
files-shortcuts-edit = F2 renames · Delete moves to Trash · F5 reloads
files-shortcuts-hidden = Primary+H shows or hides hidden files
files-shortcuts-size = Primary+Plus and Primary+Minus change the item size · Primary+0 resets it
files-shortcuts-context = The Menu key opens the context menu of the selection
files-shortcuts-close = Escape clears the selection or closes this panel · ? or F1 opens it

## Availability actions and status

files-keep-offline = Keep Offline
files-use-automatic-storage = Use Automatic Storage
files-pinned-by-parent = Pinned by Parent Folder
files-retry-download = Retry Download
files-free-local-space = Free Local Space
files-no-pin-needed = No selected item needs an offline pin
files-no-direct-pin = No direct offline pin can be changed here
files-keeping-offline = Keeping { $count } { $count ->
        [one] item
       *[other] items
    } offline
files-using-automatic = Using automatic storage for { $count } { $count ->
        [one] item
       *[other] items
    }
files-offline-policy-failed = Offline policy failed: { $errors }
files-no-retryable-transfer = No selected transfer can be retried
files-retrying-transfers = Retrying { $count } { $count ->
        [one] transfer
       *[other] transfers
    }
files-retry-failed = Retry failed: { $errors }
files-no-local-space-releasable = No selected item can release local space
files-freeing-local-space = Freeing local space for { $count } { $count ->
        [one] item
       *[other] items
    }
files-free-local-space-failed = Free local space failed: { $errors }
files-eviction-needs-confirmation = Safety could not be verified; confirmation is required
files-destructive-eviction-title = Remove an unverified local copy?
files-destructive-eviction-summary = The safety of { $count } { $count ->
        [one] local copy
       *[other] local copies
    } could not be verified.
files-destructive-eviction-no-replica = No durable replica has confirmed this content yet.
files-destructive-eviction-loss = Changes that exist only on this device may be lost.
files-destructive-eviction-protected = Items kept offline and items with a transfer in progress are left alone.
files-destructive-eviction-confirm = Remove Local Copy Anyway
files-destructive-eviction-started = Destructive local removal started for { $count } { $count ->
        [one] item
       *[other] items
    }
files-permanent-delete-title = Permanently delete { $count } { $count ->
        [one] item
       *[other] items
    }?
files-permanent-delete-summary = The { $count ->
        [one] selected item
       *[other] { $count } selected items
    } will be removed from Trash for good.
files-permanent-delete-loss = This cannot be undone.
files-permanent-delete-confirm = Delete Permanently
files-empty-trash-title = Permanently empty Trash?
files-empty-trash-summary = { $count ->
        [one] 1 item will be removed from Trash.
       *[other] All { $count } items will be removed from Trash.
    }
files-empty-trash-confirm = Empty Trash

## Properties and availability sheet

files-property-collaborative-record = Collaborative record: { $record }
files-property-content = Content: { $hash }…
files-residency-metadata-only = metadata only
files-residency-partly-local = partly local ({ $bytes } bytes)
files-residency-local = stored locally ({ $bytes } bytes)
files-property-on-device = On this device: { $state }
files-property-sharing = Sharing: { $count } active { $count ->
        [one] grant
       *[other] grants
    }
files-property-history = History: { $versions } { $versions ->
        [one] version
       *[other] versions
    } · open conflicts: { $conflicts }
files-properties-collab-summary = Filesystem and verified collaborative metadata
files-availability-title = Availability — { $name }
files-availability-title-short = Availability…
files-not-stored = Not stored on this device
files-partly-stored = Partly stored ({ $bytes } bytes)
files-stored = Stored on this device ({ $bytes } bytes)
files-kept-offline-parent = Kept offline by a parent folder
files-kept-offline = Kept offline
files-automatic-storage = Automatic storage
files-replica-unverified = Replicas not verified yet
files-replica-counts = { $reachable } reachable, { $durable } durable { $durable ->
        [one] replica
       *[other] replicas
    }
files-transfer-state = Transfer: { $state }
files-transfer-idle = idle
files-transfer-queued = queued
files-transfer-downloading = downloading
files-transfer-uploading = uploading
files-transfer-verifying = verifying

## Sharing

files-search-collaborative-records = Collaborative files
files-search-record-provenance = { $path } · record { $record }
files-copy-one-time-link = Copy One-Time Share Link
files-share-composer-named = Share with { $person }: { $permission }, { $expiry }
files-share-composer-link = Share Link: { $permission }, { $expiry }, { $uses }
files-share-choice-view = View
files-share-choice-edit = Edit
files-share-choice-day = 24 hours
files-share-choice-week = 7 days
files-share-choice-month = 30 days
files-share-choice-never = no expiry
files-share-choice-one-use = one use
files-share-choice-bounded-uses = up to { $count } uses
files-share-creating = Creating share…
files-share-invalid-options = Those sharing options cannot be combined
files-share-link-needs-expiry = Share links require an expiry
files-share-invalid-uses = Share links require a use limit from 1 to 1,000
files-share-recipient-unreachable = This person has no certified delivery device
files-sharing-access = Sharing & Access…
files-share-with = Share with { $person }
files-revoke-subject = Revoke { $subject }
files-shared-link = shared link
files-share-link-pending = A share link is already being created
files-share-change-pending = A sharing change is already in progress
files-select-collaborative-file = Select one collaborative file first
files-select-shared-file = Select the shared file first
files-sharing-unavailable = Sharing is unavailable for this workspace
files-creating-one-use-link = Creating a one-use link…
files-share-with-progress = Sharing with { $person }…
files-revoking-access = Revoking access…
files-not-shared = Not shared
files-anyone-link = Anyone with the link
files-can-view = can view
files-can-edit = can edit
files-grant-active = active
files-grant-expired = expired
files-grant-revoked = revoked
files-grant-exhausted = use limit reached
files-no-expiry = no expiry
files-expires = expires { $time }
files-share-grant-line = { $subject } · { $permission } · { $status } · { $expiry }
files-sharing-title = Sharing — { $name }
files-certified-devices = { $person } ({ $devices })
files-certified-device-detail = { $device } · key { $fingerprint } · { $capabilities } · issued { $issued } · { $expiry }
files-device-cap-own = owns workspaces
files-device-cap-admit = admits devices
files-device-cap-host = acts as host
files-device-cap-read-all = reads all workspaces
files-device-cap-member = member device
files-sharing-summary = { $count } active { $count ->
        [one] grant
       *[other] grants
    }
files-link-copied = Share link copied to clipboard
files-share-created = Share created
files-share-created-pending = Shared with { $person }; delivery is pending
files-share-created-delivered = Shared with { $person }; delivery completed
files-access-revoked = Access revoked; previously downloaded bytes cannot be recalled
files-share-inactive = That share was already inactive

## History and conflict resolution

files-version-history = Version History…
files-restore-previous = Restore Previous Version
files-resolve-keep-current = Resolve { $conflict } — Keep Current
files-resolve-use-other = Resolve { $conflict } — Use Other (device { $device })
files-history-version-line = { $action } · { $time } · device { $device }
files-history-older = { $count } older { $count ->
        [one] version
       *[other] versions
    }
files-conflict-needs-review = Conflict { $conflict } needs review
files-conflict-resolved-strategy = Conflict { $conflict } resolved: { $strategy }
files-conflict-resolved = Conflict resolved
files-strategy-keep-current = Keep Current
files-strategy-use-other = Use Other
files-strategy-keep-both = Keep Both
files-strategy-merge = Merge
files-conflict-line = Conflict { $conflict }: { $status }
files-conflict-resolve-hint = Open the file's context menu to choose which version to keep.
files-conflict-unsupported-hint = This conflict cannot be resolved here.
files-history-title = History — { $name }
files-history-summary = { $versions } { $versions ->
        [one] version
       *[other] versions
    } · { $heads } current heads
files-history-change-pending = A history change is already in progress
files-select-file-with-history = Select one collaborative file with history first
files-version-restored = Version restored
files-restoring-version = Restoring version…
files-keeping-current = Keeping the current version…
files-applying-other = Applying the other version…
files-merging-versions = Safely merging non-overlapping changes…
files-merge-review-menu = Review merge
files-merge-review-title = Review merge — { $name }
files-merge-review-summary = Merge check: { $summary }
files-merge-review-checking = Checking the exact immutable revisions…
files-merge-review-checking-detail = Orvo compares the common base with both revisions before it offers a merge.
files-merge-review-safe = Safe to merge
files-merge-review-needs-review = Needs manual review
files-merge-review-unavailable = The merge check is unavailable for this conflict
files-merge-review-no-apply = Nothing can be merged automatically.
files-merge-review-incoming = Incoming revision from device { $device }
files-merge-review-diff = Changes: { $summary }
files-merge-review-guard = Orvo rechecks the exact base and both revisions immediately before saving. If the edits overlap or changed meanwhile, nothing is merged.
files-merge-review-undo = The merge is saved as a new version; earlier versions stay in the history.
files-merge-apply-safe = Apply safe merge
files-merge-apply-safe-detail = The edits change different parts of the file and can be combined.
files-conflict-workflow-required = This conflict needs a review before it can be resolved
files-conflict-resolved-signed = Conflict resolved with a signed history entry
files-history-change-saved = History change saved
files-history-action-created = Created
files-history-action-edited = Edited
files-history-action-renamed = Renamed
files-history-action-moved = Moved
files-history-action-deleted = Deleted
files-history-action-conflict-resolved = Resolved a conflict
files-history-action-restored = Restored
files-history-action-changed = Changed
files-history-current-version = Current version
files-history-timeline-detail = { $action } by device { $device } · { $time }
files-history-preview-title = Preview — { $name }
files-history-compare-title = Compare with current — { $name }
files-history-selected-action = Action: { $action }
files-history-selected-by = By: device { $device }
files-history-selected-at = At: { $time }
files-history-version-id = Version: { $id }
files-history-content-identity = Content: { $hash }
files-history-metadata-identity = Metadata: { $hash }
files-history-no-content = No recorded content
files-history-compare-content = Content
files-history-compare-metadata = Metadata
files-history-same = Same
files-history-different = Different
files-history-show-activity = Show Activity
files-history-compare = Compare
files-history-hide-compare = Hide Comparison
files-history-restore-selected = Restore This Version
files-history-current-version-label = Current
files-history-timeline-a11y = Version timeline, { $count } { $count ->
        [one] version
       *[other] versions
    }
files-history-timeline-a11y-item = { $action }, { $time }, device { $device }
files-history-undo = Undo
files-history-redo = Redo
files-history-retry = Try Again
files-history-close = Close
files-history-loading = Loading versions…
files-history-undone = Restore undone
files-history-redone = Restore redone
files-history-outcome-unchanged = Nothing changed: the service had already applied this request
files-history-outcome-recovery-pending = The service is still finishing this request…
files-history-outcome-review-required = The file changed meanwhile; choose the version again
files-history-outcome-not-visible = The sync service cannot see this file
files-history-outcome-read-only = This file cannot be changed here
files-history-outcome-pending-writes = Local changes are still being saved; try again shortly
files-history-outcome-unsupported-owner = This file cannot be restored here: { $error }
files-history-outcome-unavailable = The sync service is unavailable; nothing was changed
files-history-outcome-invalid-request = The service refused the request as invalid
files-history-read-stale = The history changed while it was read; reopen it
files-history-read-not-visible = The sync service cannot see this file's history
files-history-read-missing-version = This version is no longer recorded
files-history-read-invalid-request = The service answered with an unreadable history
files-history-read-unavailable = The history is unavailable right now
files-history-read-too-large = The history is too large to show
files-history-read-no-content = This version has no recorded content

## Accessible collaborative state

files-a11y-transfer-failed = Transfer failed
files-a11y-transfer-queued = Transfer queued
files-a11y-downloading = Downloading
files-a11y-uploading = Uploading
files-a11y-verifying = Verifying
files-a11y-online-only = Online only
files-a11y-partly-offline = Partly available offline
files-a11y-available-offline = Available offline
files-a11y-kept-offline-parent = Kept offline by parent folder
files-a11y-kept-offline = Kept offline
files-a11y-replica-unknown = Replica status unknown
files-a11y-durably-replicated = Durably replicated
files-a11y-not-durably-replicated = Not durably replicated
files-a11y-shared-recipients = Shared with { $count } { $count ->
        [one] recipient
       *[other] recipients
    }
files-a11y-version-conflict = Version conflict needs review

## Service and received-share errors/status

files-history-encode-failed = Could not encode the history request
files-history-request-too-large = History request exceeds its wire bound
files-history-restore-failed = Could not restore that version: { $error }
files-conflict-strategy-unsupported = That conflict strategy is not supported
files-conflict-encode-failed = Could not encode the conflict request
files-conflict-request-too-large = Conflict request exceeds its wire bound
files-conflict-resolve-failed = Could not resolve that conflict: { $error }
files-share-wrong-response = Share service returned the wrong response
files-share-runtime-failed = Could not start the share client: { $error }
files-share-unavailable-error = Share service unavailable: { $error }
files-share-encode-failed = Could not encode share request: { $error }
files-share-request-too-large = Share request exceeds its wire bound
files-share-request-failed = Could not request link: { $error }
files-share-flush-failed = Could not send share request: { $error }
files-share-no-response = Share service did not respond: { $error }
files-share-response-too-large = Share service returned an oversized response
files-share-response-truncated = Share response was truncated: { $error }
files-share-response-invalid = Invalid share-service response: { $error }
files-share-refused = Share service refused the request ({ $code })
files-received-refused = Received-file service refused the link ({ $code })
files-received-retry-refused = Received-file service refused the retry ({ $code })
files-received-wrong-response = Received-file service returned the wrong response
files-received-runtime-failed = Could not start the received-file client: { $error }
files-received-encode-failed = Could not encode received-file request
files-received-request-too-large = Received-file request exceeds its bound
files-received-unavailable = Received-file service is unavailable
files-received-no-response = Received-file service did not respond
files-received-response-too-large = Received-file service returned an oversized response
files-received-response-truncated = Received-file service response was truncated
files-received-response-invalid = Received-file service returned an invalid response
files-received-not-available = Received-file service is not available
files-received-fd-clone-failed = Received-file service descriptor could not be cloned
files-received-fd-invalid = Received-file service descriptor is invalid
files-received-file = Received shared file
files-received-mount-starting = Shared file admitted; mount is starting
files-received-admitted = Shared file admitted
files-received-link-read-failed = Could not read the shared-file link
files-received-link-too-large = Shared-file link exceeds its bound
files-received-link-invalid-text = Shared-file link is not valid text
files-received-link-empty = Shared-file link is empty

## Application chrome and navigation

files-app-title = Files
files-back = Back
files-forward = Forward
files-up = Up one folder
files-view-list = List
files-view-grid = Grid
files-sort-by = Sort by
files-view-options = View options
files-path-placeholder = Type a path, e.g. ~/Documents
files-place-home = Home
files-place-favourites = Favourites
files-place-favorites = Favorites
files-place-system = System
files-place-root = Root
files-place-trash = Trash
files-place-workspace = Workspace
files-place-documents = Documents
files-place-downloads = Downloads
files-place-pictures = Pictures
files-place-music = Music
files-place-videos = Videos
files-quick-open-placeholder = Go to a place, or find in this folder
files-quick-open-in-folder = In this folder
files-quick-open-nothing = Nothing matches “{ $text }”
files-a11y-quick-open = Quick open

## List, empty/error state and accessibility

files-column-name = Name
files-column-size = Size
files-column-modified = Modified
files-try-again = Try Again
files-loading = Loading…
files-loading-folder = Loading { $path }
files-loading-title = Opening folder
files-loading-detail = Loading { $path }
files-directory-read-failed = Could not open this folder: { $error }
files-load-error-title = Couldn’t open this folder
files-load-error-detail = { $error } · { $path }
files-a11y-load-error = Could not load folder: { $error }. Try Again is available
files-a11y-panel-details = { $title }. { $summary }. { $details }. Press Escape to close
files-a11y-dialog-close = { $summary }. Press Escape to close
files-a11y-activity = Files activity
files-a11y-current-folder = Current folder: { $path }
files-a11y-places = Places
files-a11y-favourite = Favourite
files-a11y-system-location = System location
files-a11y-place-description = { $section }, { $path }
files-a11y-breadcrumbs = Breadcrumbs
files-a11y-toolbar = Toolbar
files-a11y-current-breadcrumb = Current folder, { $path }. Press Enter to edit the path
files-a11y-open-folder = Open { $path }
files-empty-trash = Trash is empty
files-empty-folder = This folder is empty
files-item-count = { $count } { $count ->
        [one] item
       *[other] items
    }
files-selected-count = { $base }  ·  { $count } selected
files-a11y-list = Files
files-a11y-folder = Folder
files-a11y-file = File, { $size }
files-a11y-modified = modified { $time }
files-a11y-sorted-ascending = Sorted ascending
files-a11y-sorted-descending = Sorted descending
files-a11y-status = Status
files-new-name-placeholder = New name
files-sidebar-show = Show sidebar

## Properties

files-property-type = Type: { $type }
files-property-location = Location: { $location }
files-property-size = Size: { $size }
files-property-modified = Modified: { $time }
files-property-dimensions = Dimensions: { $width } × { $height }
files-property-duration = Duration: { $duration }
files-property-pages = Length: { $count } { $count ->
        [one] page
       *[other] pages
    }
files-property-codec = Codec: { $codec }
files-property-container = Container: { $container }
files-property-unknown = Unknown
files-properties-title = Properties — { $name }
files-properties-summary = Filesystem metadata

## Ordinary operation results

files-new-folder-default-name = New Folder
files-created-folder = Created folder
files-new-folder-failed = New folder failed: { $error }
files-permanently-deleted = Permanently deleted { $count } { $count ->
        [one] item
       *[other] items
    }
files-delete-failed = Delete failed: { $error }
files-moved-to-trash = Moved { $count } { $count ->
        [one] item
       *[other] items
    } to Trash
files-restored = Restored { $count } { $count ->
        [one] item
       *[other] items
    }
files-undo-move-trash = Undo Move to Trash
files-undo-trash-restored = Restored { $count ->
        [one] 1 item
       *[other] { $count } items
    }
files-undo-trash-unavailable = Undo is no longer available because Trash changed
files-undo-trash-failed = Could not restore the trashed items: { $error }
files-restore-failed = Restore failed: { $error }
files-trash-already-empty = Trash is already empty
files-emptied-trash = Emptied Trash ({ $count })
files-empty-trash-failed = Empty Trash failed: { $error }
files-copied = Copied { $count } { $count ->
        [one] item
       *[other] items
    }
files-cut = Cut { $count } { $count ->
        [one] item
       *[other] items
    }
files-created-file = Created file
files-new-file-failed = New file failed: { $error }
files-added-favourite = Added to Favourites
files-removed-favourite = Removed from Favourites
files-moved-with-failures = Moved { $moved } to “{ $destination }” ({ $failed } failed)
files-moved-to-folder = Moved { $count } { $count ->
        [one] item
       *[other] items
    }
files-nothing-to-move = Nothing to move
files-copied-to-folder = Copied { $count } { $count ->
        [one] item
       *[other] items
    } to “{ $destination }”
files-copied-with-failures = Copied { $copied } to “{ $destination }” ({ $failed } failed)
files-nothing-to-copy = Nothing to copy
files-drop-cancelled = Drop cancelled: { $count } of { $total } done
files-drop-not-local = Only files on this computer can be dropped here
files-pasted = Pasted { $count } { $count ->
        [one] item
       *[other] items
    }
files-pasted-with-failures = Pasted { $count } ({ $failed } failed)
files-transfer-preparing = Preparing to paste { $count } { $count ->
        [one] item
       *[other] items
    }…
files-transfer-progress = Pasting { $done } of { $total } · { $copied } of { $size }
files-transfer-cancelling = Cancelling…
files-transfer-cancel = Cancel
files-paste-cancelled = Paste cancelled: { $count } of { $total } pasted
files-operation-running = Another file operation is still running
files-renamed = Renamed
files-rename-failed = Rename failed: { $error }

## Context, view and sort menus

files-menu-open = Open
files-action-reveal = Show in Files
files-menu-restore = Restore
files-menu-delete-permanently = Delete Permanently
files-menu-empty-trash = Empty Trash
files-menu-rename = Rename
files-action-rename-prompt = New name
files-menu-cut = Cut
files-menu-copy = Copy
files-menu-properties = Properties
files-menu-paste = Paste
files-menu-new-folder = New Folder
files-menu-new-file = New File  ›
files-menu-move-trash = Move to Trash
files-menu-add-favourite = Add to Favourites
files-menu-remove-favourite = Remove from Favourites
files-menu-hide-hidden = Hide Hidden Files
files-menu-show-hidden = Show Hidden Files
files-menu-sort-name = Sort by Name
files-menu-sort-size = Sort by Size
files-menu-sort-type = Sort by Type
files-menu-sort-date = Sort by Date
files-menu-open-terminal = Open Terminal Here
files-a11y-context-menu = Context menu
files-sort-name = Name
files-sort-size = Size
files-sort-type = Type
files-sort-date = Date
files-sort-ascending = Ascending
files-sort-descending = Descending
files-new-from-template = New { $name }
files-drag-items = { $count } { $count ->
        [one] item
       *[other] items
    }

## Archives

files-archive-extract = Extract archive…
files-archive-extract-here = Extract Here
files-archive-compress = Compress to ZIP
files-archive-select-compress = Select files or folders to compress
files-archive-read-only = Archives are read-only until extracted
files-archive-open-after-extract = Extract this archive to open or edit files inside it
files-archive-select = Select a ZIP, TAR, or TAR.GZ archive to extract
files-archive-extracted = { $count ->
        [one] Extracted 1 file
       *[other] Extracted { $count } files
    }
files-archive-extracted-partial = Extracted { $count } files; { $failures }
files-archive-extract-failed = Could not extract archive: { $error }
files-archive-created = Created { $name }
files-archive-create-failed = Could not create archive: { $error }
files-archive-extracting = Extracting { $name } · { $count } { $count ->
        [one] file
       *[other] files
    }, { $size }
files-archive-extracting-of = Extracting { $name } · { $done } of { $total } files · { $copied } of { $size }
files-archive-compressing = Compressing { $name } · { $done } of { $total } files · { $copied } of { $size }
files-archive-extract-cancelled = Extraction cancelled
files-archive-compress-cancelled = Compression cancelled

## File-operation validation

files-folder-name-empty = Folder name cannot be empty
files-folder-name-slash = Folder name cannot contain '/'
files-name-empty = Name cannot be empty
files-name-slash = Name cannot contain '/'
files-no-parent = No parent directory
files-name-exists = “{ $name }” already exists
files-destination-inspect-failed = Cannot check “{ $path }”: { $error }
files-destination-names-exhausted = Too many files named “{ $name }” in “{ $path }”. Choose another name or folder.
files-source-no-name = Source has no file name
files-menu-send-nearby = Send to Nearby Device…
files-action-send-nearby-device = Send to { $device }
files-nearby-send-to-device = Send to { $device }
files-nearby-select-one = Select one file or folder to send.
files-nearby-loading-devices = Looking for your certified devices…
files-nearby-no-devices = No certified devices are online.
files-nearby-choose-device = Choose a certified device.
files-nearby-queueing = Preparing a secure Nearby Send…
files-nearby-accepted = Nearby Send accepted.
files-nearby-declined = Nearby Send declined.
files-nearby-cancelled = Nearby Send cancelled.
files-nearby-retrying = Retrying Nearby Send…
files-nearby-accept = Accept
files-nearby-retry = Retry
files-nearby-consent-detail = Nothing is saved until you accept this exact transfer.
files-nearby-retry-detail = The source remains available, so this resumable transfer can be retried safely.
files-nearby-offer-title = Nearby Send from { $device }
files-nearby-offer-summary = Receive { $name }?
files-nearby-offer-size = Transfer size: { $bytes } bytes
files-nearby-failed-title = Nearby Send failed
files-nearby-failed-device = Certified device: { $device }
files-nearby-choose-destination = Choose where to save
files-nearby-no-destinations = No approved writable workspace folder is available.
files-nearby-destination-count = Choose from { $count } approved { $count ->
        [one] destination
       *[other] destinations
    }.
files-nearby-save-to-destination = Save to { $destination }
files-nearby-save-and-remember = Save to { $destination } and use it for this session
files-nearby-decline = Decline

files-share-not-available = Sharing is not available for this item
files-name-invalid = Name is not valid
